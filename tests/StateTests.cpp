/*
 * Checks that a processor's parameters and preset properties survive the trip into a saved block
 * and back, and that damaged blocks leave them alone. Most tests follow one path: edit a
 * processor, save it to bytes, parse or alter those bytes, restore them into the same or another
 * processor, then compare parameter values and freshly saved bytes. JUCE's own tree reader and
 * writer serve as the second opinion on StateReader, while the Bytes builder produces encodings
 * that JUCE's writer would not. Comparing saved bytes matters as much as comparing values, because
 * it also catches changes in child order, property order and value type.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/StateReader.h"
#include "presets/ProcessorPresetManager.h"
#include "tests/support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string_view>

namespace
{
// The order is by character code, so capitals come before small letters: RatioKnob precedes
// driveKnob. The first test pairs this list by index with its table of defaults and with the
// children of the saved tree, so a new parameter has to go in at its sorted place in both tables.
const char* const sortedIds[] = { "AGButton", "DecayKnob", "RatioKnob", "driveKnob", "drymixKnob", "hpKnob",
                                  "intrimKnob", "lpKnob", "outPKnob", "outtrimKnob", "powerButton", "ultraButton" };

// Saving is not a pure read for these tests: it also brings parameter changes that are still
// pending into the tree. Several tests call it and drop the result for that effect alone.
juce::MemoryBlock saveState (VirivevozAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Decodes with JUCE directly and not with StateReader, so what the tests see of the saved bytes
// does not depend on the reader under test. Bytes that JUCE cannot decode give an invalid tree.
juce::ValueTree parse (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// Encodes a tree without going through a processor, which lets a test write trees that no save
// would produce: foreign root types, junk properties, values that are not numbers.
juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    // The stream enlarges the block ahead of what it writes, and the flush trims it to the bytes
    // actually written. Without it the returned block could carry spare bytes at its end, and
    // comparisons between blocks would fail.
    stream.flush();
    return block;
}

using testsupport::parameterValue;
using testsupport::setParameter;

// Reads the live parameters and not the tree, in the order of sortedIds, so two results can be
// compared element by element. Tests look at this and at the saved bytes separately, since either
// could be right while the other is stale.
std::vector<float> allValues (VirivevozAudioProcessor& p)
{
    std::vector<float> values;
    for (const auto* id : sortedIds)
        values.push_back (parameterValue (p, id));
    return values;
}

// A value other than the default for every parameter.
void setEdited (VirivevozAudioProcessor& p)
{
    // No value here equals its default in the first test's table, for example RatioKnob goes from
    // 3 to 1 and AGButton from 1 to 0. A restore that skipped a parameter in a fresh instance
    // therefore cannot pass unnoticed.
    setParameter (p, "intrimKnob", -4.5f);
    setParameter (p, "outtrimKnob", 2.3f);
    setParameter (p, "drymixKnob", 37.125f);
    setParameter (p, "driveKnob", 0.4321f);
    setParameter (p, "outPKnob", -7.5f);
    setParameter (p, "RatioKnob", 1.0f);
    setParameter (p, "DecayKnob", 5.0f);
    setParameter (p, "lpKnob", 9876.5f);
    setParameter (p, "hpKnob", 77.7f);
    setParameter (p, "ultraButton", 1.0f);
    setParameter (p, "powerButton", 0.0f);
    setParameter (p, "AGButton", 0.0f);
}

// The size narrows to the int that the JUCE callback takes. Null data and negative sizes cannot be
// expressed through a MemoryBlock, so the test for those calls setStateInformation itself.
void restore (VirivevozAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (State, FreshInstanceSavesObrantTreeWithTwelveSortedParamChildren)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    const auto tree = parse (saveState (processor));

    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "Obrant");
    EXPECT_EQ (tree.getProperty ("Current_Selected_Preset").toString(), "Default");
    ASSERT_TRUE (tree.hasProperty ("Preset_Has_Been_Modified"));
    EXPECT_FALSE ((bool) tree.getProperty ("Preset_Has_Been_Modified"));
    ASSERT_EQ (tree.getNumChildren(), 12);

    // Matched to sortedIds by index: entry 3, 0.01, belongs to driveKnob and entry 7, 20000, to
    // lpKnob. The loop thus checks the order of the children as well as their values.
    const float defaults[] = { 1, 3, 3, 0.01f, 100, 20, 0, 20000, 0, 0, 1, 0 };
    for (int i = 0; i < 12; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM") << i;
        EXPECT_EQ (child.getProperty ("id").toString(), sortedIds[i]) << i;
        EXPECT_FLOAT_EQ ((float) child.getProperty ("value"), defaults[i]) << sortedIds[i];
    }
}

TEST (State, SaveReplacesWhateverTheBlockHeld)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    const auto fresh = saveState (processor);

    // The block starts out far larger than a state and full of 0xab. MemoryBlock equality covers
    // size and content, so a save that appended, or that left the old tail in place, would differ
    // from the fresh one.
    juce::MemoryBlock reused (100000, true);
    reused.fillWith (0xab);
    processor.getStateInformation (reused);
    EXPECT_EQ (reused, fresh);
}

TEST (State, ValueSetJustBeforeASaveIsInTheSavedBytes)
{
    // No message loop runs here, so JUCE's flush timer never fires: only the save can copy it.
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    // This first save leaves the tree in step with the defaults, so the two edits below are the
    // only pending changes and the second save has to pick them up itself.
    saveState (processor);
    setParameter (processor, "driveKnob", 0.75f);
    setParameter (processor, "AGButton", 0.0f);

    const auto tree = parse (saveState (processor));
    EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", "driveKnob").getProperty ("value"), 0.75f);
    EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", "AGButton").getProperty ("value"), 0.0f);
}

TEST (State, RoundTripIntoASecondInstanceKeepsEveryValueAndRootProperty)
{
    auto firstOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& first = *firstOwner;
    setEdited (first);
    // These two live on the root of the tree and are not parameters, so they are set there
    // directly. Both differ from what a fresh instance holds, \"Default\" and false, which proves
    // that the second instance took them from the block.
    first.getParameterTree().state.setProperty ("Current_Selected_Preset", "Warm Bus", nullptr);
    first.getParameterTree().state.setProperty ("Preset_Has_Been_Modified", true, nullptr);
    const auto saved = saveState (first);

    auto secondOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& second = *secondOwner;
    restore (second, saved);

    EXPECT_EQ (allValues (second), allValues (first));
    EXPECT_EQ (second.getParameterTree().state.getProperty ("Current_Selected_Preset").toString(), "Warm Bus");
    EXPECT_TRUE ((bool) second.getParameterTree().state.getProperty ("Preset_Has_Been_Modified"));
    EXPECT_EQ (saveState (second), saved);
}

TEST (State, ForeignRootTypeIsAcceptedAndMatchedById)
{
    auto sourceOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& source = *sourceOwner;
    setEdited (source);
    auto tree = parse (saveState (source));
    // copyPropertiesAndChildrenFrom replaces the content but leaves the type, so this tree differs
    // from a normal save only in its root name.
    auto foreign = juce::ValueTree ("SomethingElse");
    foreign.copyPropertiesAndChildrenFrom (tree, nullptr);

    auto targetOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& target = *targetOwner;
    restore (target, serialise (foreign));
    EXPECT_EQ (allValues (target), allValues (source));
    // The restored tree keeps the root type it came with and is not renamed to Obrant, so a later
    // save of this instance carries the foreign name on.
    EXPECT_EQ (target.getParameterTree().state.getType().toString(), "SomethingElse");
}

TEST (State, ParameterWithoutAChildKeepsItsValueAndGetsAChildThatIsSavedWithIt)
{
    auto sourceOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& source = *sourceOwner;
    setEdited (source);
    auto tree = parse (saveState (source));
    // Three different numbers tell the sources apart: the edited state held 77.7 for hpKnob, the
    // target is set to 42 below, and the default is 20. Only 42 afterwards means that the value
    // was neither read from the blob nor reset.
    tree.removeChild (tree.getChildWithProperty ("id", "hpKnob"), nullptr);
    ASSERT_EQ (tree.getNumChildren(), 11);

    auto targetOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& target = *targetOwner;
    setParameter (target, "hpKnob", 42.0f);
    saveState (target); // the pending change is flushed, as after any earlier save
    restore (target, serialise (tree));

    EXPECT_FLOAT_EQ (parameterValue (target, "hpKnob"), 42.0f);
    EXPECT_FLOAT_EQ (parameterValue (target, "lpKnob"), 9876.5f);

    // Looked at before any further save, so the twelfth child must have been added by the restore
    // itself and not by a later flush.
    const auto& state = target.getParameterTree().state;
    EXPECT_EQ (state.getNumChildren(), 12);
    const auto added = state.getChildWithProperty ("id", "hpKnob");
    ASSERT_TRUE (added.isValid());
    EXPECT_EQ (added.getType().toString(), "PARAM");
    EXPECT_FLOAT_EQ ((float) added.getProperty ("value"), 42.0f);

    // The kept value must survive the next project save and reload.
    auto reloadedOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& reloaded = *reloadedOwner;
    restore (reloaded, saveState (target));
    EXPECT_FLOAT_EQ (parameterValue (reloaded, "hpKnob"), 42.0f);
}

TEST (State, InputThatIsNotATreeChangesNothing)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    setEdited (processor);
    const auto before = saveState (processor);
    const auto values = allValues (processor);

    // In the tree encoding these three bytes are an empty type name, no properties and no
    // children: complete in outline, but without the name a tree must have.
    const char emptyType[] = { 0, 0, 0 };
    const char garbage[] = "this is not a state";
    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (before.getData(), 0);
    // The callback's size is a signed int. Converted to size_t, -5 would become an enormous
    // length, so the sign has to be dealt with before the bytes are touched.
    processor.setStateInformation (before.getData(), -5);
    processor.setStateInformation (emptyType, sizeof (emptyType));
    processor.setStateInformation (garbage, sizeof (garbage));

    EXPECT_EQ (allValues (processor), values);
    EXPECT_EQ (saveState (processor), before);
}

// A project saved by a build that let a NaN through, or a preset edited by hand: the value that
// is not a number a parameter can hold takes its default, and every other setting comes back.
TEST (State, ParameterValueThatIsNotAFiniteNumberTakesItsDefaultAndTheRestRestore)
{
    struct Bad
    {
        const char* what;
        juce::var value;
    };
    // The two 1e300 values are finite as doubles and only become infinite when narrowed to float,
    // so a check made on the double alone would let them through. The text case covers a value
    // whose type is not numeric at all.
    const Bad bads[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN() },
        { "+inf", std::numeric_limits<double>::infinity() },
        { "-inf", -std::numeric_limits<double>::infinity() },
        { "-1e300 (beyond a float)", -1e300 },
        { "1e300 (beyond a float)", 1e300 },
        { "the text \"nan\"", "nan" },
    };

    // One source of edited values; the target and its reload start from the defaults each time.
    auto defaultsOwner = std::make_unique<VirivevozAudioProcessor>();
    const auto defaults = saveState (*defaultsOwner);
    auto sourceOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& source = *sourceOwner;
    setEdited (source);
    const auto edited = parse (saveState (source));
    auto targetOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& target = *targetOwner;
    auto reloadedOwner = std::make_unique<VirivevozAudioProcessor>();

    for (const auto* id : sortedIds)
        for (const auto& bad : bads)
        {
            const auto what = std::string (id) + " = " + bad.what;
            // A ValueTree handle shares its node, so a deep copy is needed. Writing through a
            // plain copy would leave earlier bad values in the edited tree and spoil the rounds
            // that follow.
            auto tree = edited.createCopy();
            tree.getChildWithProperty ("id", id).setProperty ("value", bad.value, nullptr);

            // Back to the defaults first. The previous round left the edited values in the target,
            // and without this step a blob that was refused as a whole would look as if its other
            // eleven settings had been restored.
            restore (target, defaults);
            restore (target, serialise (tree));

            for (const auto* other : sortedIds)
            {
                // Only the damaged parameter is expected at its default; the others must equal the
                // source. For hpKnob = NaN that means 20 for hpKnob, but still 9876.5 for lpKnob.
                const auto expected = std::string (other) == id ? parameterValue (*defaultsOwner, other) : parameterValue (source, other);
                EXPECT_EQ (parameterValue (target, other), expected) << what << ": " << other;
            }
            EXPECT_EQ (target.getParameterTree().state.getProperty ("Current_Selected_Preset"),
                       source.getParameterTree().state.getProperty ("Current_Selected_Preset"))
                << what;

            // What is saved next is the mended value, and reads back the same.
            const auto resaved = saveState (target);
            const auto again = parse (resaved);
            for (const auto& child : again)
                EXPECT_TRUE (std::isfinite ((float) child.getProperty ("value"))) << what;
            EXPECT_EQ ((float) again.getChildWithProperty ("id", id).getProperty ("value"), parameterValue (*defaultsOwner, id)) << what;
            restore (*reloadedOwner, defaults);
            restore (*reloadedOwner, resaved);
            EXPECT_EQ (allValues (*reloadedOwner), allValues (target)) << what;
        }
}

namespace
{
// Hand-written bytes in ValueTree's binary encoding.
struct Bytes
{
    // Calls chain in the order of the format: type name, property count, then name and value for
    // each property, child count, then the children in the same form. Nothing is checked here, so
    // a count may disagree with what follows it.
    juce::MemoryOutputStream out;

    // Writes the text with its terminator, and strlen stops at the first zero byte. Strings with a
    // zero inside or without a terminator have to be spelled out with raw.
    Bytes& str (const char* s)
    {
        out.write (s, strlen (s) + 1);
        return *this;
    }
    // JUCE's compressed integer: one byte giving the number of value bytes, with its top bit as
    // the sign, then the magnitude with the lowest byte first. So 12 becomes 01 0c, -3 becomes 81
    // 03, and 0 is a single zero byte.
    Bytes& count (int n)
    {
        out.writeCompressedInt (n);
        return *this;
    }
    Bytes& raw (std::initializer_list<int> bytes)
    {
        for (auto b : bytes)
            out.writeByte ((char) b);
        return *this;
    }
    // A value is preceded by its size in bytes, which counts the type marker too: 1 for the marker
    // and 8 for the double make 9.
    Bytes& floatValue (double v)
    {
        count (9).raw ({ 4 });
        out.writeDouble (v);
        return *this;
    }
    // The size of the id covers marker, text and terminator, so \"hpKnob\" gives 6 + 2 = 8. The
    // closing zero says that the node has no children; left out, the bytes of the next node would
    // be read as that count.
    Bytes& param (const char* id, double v)
    {
        str ("PARAM").count (2).str ("id");
        count ((int) strlen (id) + 2).raw ({ 5 }).str (id);
        return str ("value").floatValue (v).count (0);
    }
    juce::MemoryBlock block()
    {
        out.flush();
        return out.getMemoryBlock();
    }
};

// Holds a builder and not finished bytes, so the cases a million levels deep are only written when
// their turn comes, and are freed before the next one.
struct CorruptCase
{
    const char* what;
    std::function<void (Bytes&)> build;
};
} // namespace

TEST (State, CorruptBlobsChangeNothing)
{
    // Each builder breaks the encoding at the point its text names. The five-length-byte case
    // would decode to 1, yet an int has at most four value bytes; 0x84, 0, 0, 0, 0x80 is a
    // negative count of magnitude 0x80000000, which is INT_MIN. Where a sound hpKnob of 50 comes
    // before the damage, it must not be applied either: the processor has to stay at 77.7.
    const CorruptCase cases[] = {
        { "child count far beyond the bytes", [] (Bytes& b) { b.str ("Obrant").count (0).count (0x7fffffff).param ("hpKnob", 50); } },
        { "negative child count", [] (Bytes& b) { b.str ("Obrant").count (0).count (-3); } },
        { "negative property count", [] (Bytes& b) { b.str ("Obrant").count (-1).count (0); } },
        { "property count beyond the bytes", [] (Bytes& b) { b.str ("Obrant").count (1000000).str ("a").floatValue (1).count (0); } },
        { "count with five length bytes", [] (Bytes& b) { b.str ("Obrant").raw ({ 5, 1, 0, 0, 0, 0 }).count (0); } },
        { "count that reads as INT_MIN", [] (Bytes& b) { b.str ("Obrant").count (0).raw ({ 0x84, 0, 0, 0, 0x80 }); } },
        { "binary property of 2 GB", [] (Bytes& b) { b.str ("Obrant").count (1).str ("blob").count (0x7ffffff0).raw ({ 8, 1, 2, 3 }).count (0); } },
        { "string property past the end", [] (Bytes& b) { b.str ("Obrant").count (1).str ("name").count (100).raw ({ 5, 'a', 0 }).count (0); } },
        { "array of a billion elements", [] (Bytes& b) { b.str ("Obrant").count (1).str ("list").count (6).raw ({ 7 }).count (1000000000).count (0); } },
        { "array whose elements overrun it", [] (Bytes& b) { b.str ("Obrant").count (1).str ("list").count (3).raw ({ 7 }).count (1).floatValue (2).count (0); } },
        { "int with the size of a double", [] (Bytes& b) { b.str ("Obrant").count (1).str ("n").count (9).raw ({ 1, 0, 0, 0, 0, 0, 0, 0, 0 }).count (0); } },
        { "bool with trailing payload", [] (Bytes& b) { b.str ("Obrant").count (1).str ("on").count (3).raw ({ 2, 7, 7 }).count (0); } },
        { "negative value size", [] (Bytes& b) { b.str ("Obrant").count (1).str ("v").count (-9).count (0); } },
        { "empty property name", [] (Bytes& b) { b.str ("Obrant").count (1).raw ({ 0 }).floatValue (1).count (0); } },
        { "child with an empty type", [] (Bytes& b) { b.str ("Obrant").count (0).count (2).param ("hpKnob", 50).raw ({ 0, 0, 0 }); } },
        { "type that is not UTF-8", [] (Bytes& b) { b.raw ({ 'O', 0xc3, 0x28, 0 }).count (0).count (0); } },
        { "string value that is not UTF-8", [] (Bytes& b) { b.str ("Obrant").count (1).str ("s").count (4).raw ({ 5, 0xff, 0xfe, 0 }).count (0); } },
        { "type without a terminator", [] (Bytes& b) { b.raw ({ 'O', 'b', 'r' }); } },
        { "tree cut after its type", [] (Bytes& b) { b.str ("Obrant"); } },
        { "valid child, then the bytes end", [] (Bytes& b) { b.str ("Obrant").count (0).count (2).param ("hpKnob", 50); } },
        { "nesting a million deep",
          [] (Bytes& b) {
              // Each level takes five bytes: two for the name, one for no properties, two for one
              // child. A reader that recursed without a limit would go a million calls deep and
              // could exhaust the stack.
              for (int i = 0; i < 1000000; ++i)
                  b.str ("T").count (0).count (1);
              // The innermost node is complete, so the tree is well formed apart from its depth
              // and can only be refused for that.
              b.str ("T").count (0).count (0);
          } },
        { "nesting one level deeper than allowed",
          [] (Bytes& b) {
              for (int i = 0; i <= StateReader::maxDepth; ++i)
                  b.str ("T").count (0).count (1);
              b.param ("hpKnob", 50);
          } },
        { "arrays nested a million deep",
          [] (Bytes& b) {
              b.str ("Obrant").count (1).str ("deep");
              // Nesting through array values, which a limit on child nodes alone would not catch.
              // Each layer is a size, the array marker and a count of one element, which is again
              // an array.
              for (int i = 0; i < 1000000; ++i)
                  b.count (2).raw ({ 7 }).count (1);
              b.count (0).count (0);
          } },
    };

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    setEdited (processor);
    const auto before = saveState (processor);

    for (const auto& c : cases)
    {
        Bytes bytes;
        c.build (bytes);
        const auto block = bytes.block();
        // The check is asked directly and then the whole restore path is run, so a processor that
        // failed to consult the check would show up in the second expectation.
        EXPECT_FALSE (StateReader::isWellFormed (block.getData(), block.getSize())) << c.what;
        restore (processor, block);
        EXPECT_EQ (saveState (processor), before) << c.what;
    }
}

TEST (State, ReaderAcceptsWhatTheWriterWritesAndAgreesWithJuce)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    setEdited (processor);
    auto tree = parse (saveState (processor));
    // Every kind of value the encoding has, and the deepest nesting allowed.
    tree.setProperty ("text", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x80\x94 ok")), nullptr);
    tree.setProperty ("int", 7, nullptr);
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("flag", true, nullptr);
    tree.setProperty ("blob", juce::var (juce::MemoryBlock ("\0\1\2\3", 4)), nullptr);
    tree.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    tree.setProperty ("nothing", juce::var(), nullptr);
    // The handle refers to the same node as the tree, so appending to leaf grows the tree itself.
    // The loop adds maxDepth - 1 nodes below the root, which makes maxDepth levels in all.
    auto leaf = tree;
    for (int depth = 1; depth < StateReader::maxDepth; ++depth)
    {
        juce::ValueTree child ("Level");
        leaf.appendChild (child, nullptr);
        leaf = child;
    }

    const auto block = serialise (tree);
    ASSERT_TRUE (StateReader::isWellFormed (block.getData(), block.getSize()));
    // The shape keeps the given properties and children, and drops everything else.
    StateReader::Shape shape;
    // The two preset properties are left out on purpose and must disappear. Of the children, only
    // two of the twelve parameters are listed, so ten PARAM nodes must go, and so must the Level
    // chain, which has no id.
    shape.rootProperties = { "text", "int", "int64", "flag", "blob", "list", "nothing" };
    shape.childType = "PARAM";
    shape.childKey = "id";
    shape.childKeyValues = { "driveKnob", "hpKnob" };
    shape.childProperties = { "id", "value" };
    auto expected = tree.createCopy();
    // Runs from the back because removing a child moves the later ones down; counting upwards
    // would skip the neighbour of each removed child.
    for (int i = expected.getNumChildren(); --i >= 0;)
        if (! shape.childKeyValues.contains (expected.getChild (i).getProperty ("id").toString()))
            expected.removeChild (i, nullptr);
    for (const auto name : { "Current_Selected_Preset", "Preset_Has_Been_Modified" })
        expected.removeProperty (name, nullptr);
    ASSERT_EQ (expected.getNumChildren(), 2);

    const auto read = StateReader::read (block.getData(), block.getSize(), shape);
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (expected));
    // Equivalence compares the content of the trees; the byte comparison adds the order of
    // properties and the exact type of each value.
    EXPECT_EQ (serialise (read), serialise (expected));

    // Bytes after a complete tree are ignored, as JUCE ignores them.
    auto padded = block;
    padded.append ("tail", 4);
    EXPECT_TRUE (StateReader::read (padded.getData(), padded.getSize(), shape).isEquivalentTo (expected));

    // Every shorter prefix is a truncated tree.
    for (size_t n = 0; n < block.getSize(); ++n)
        ASSERT_FALSE (StateReader::isWellFormed (block.getData(), n)) << "prefix of " << n << " bytes";
}

TEST (State, RandomlyMutatedBlobsNeverCrashChangeNothingUnlessWellFormedAndRoundTrip)
{
    auto sourceOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& source = *sourceOwner;
    setEdited (source);
    auto tree = parse (saveState (source));
    tree.setProperty ("Current_Selected_Preset", "Default", nullptr);
    tree.setProperty ("list", juce::Array<juce::var> { 1, "two", 3.5 }, nullptr);
    const auto seed = serialise (tree);
    const auto* seedBytes = static_cast<const uint8_t*> (seed.getData());

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    auto otherOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& other = *otherOwner;
    // The fixed seed repeats the same mutations on each run with the same standard library, so the
    // iteration number in a failure message is enough to find the blob again.
    std::mt19937 rng (20261221);
    // Needs n of at least 1: with 0, n - 1 would wrap round to the largest size_t and the index
    // would lie outside the data.
    auto pick = [&rng] (size_t n) { return (size_t) std::uniform_int_distribution<size_t> (0, n - 1) (rng); };
    // Bytes that mean something to the encoding: the zero terminator, type markers, the sign bit
    // of a count, and 0x84, the start of a negative count with four value bytes. Purely random
    // bytes would hit these far less often.
    const uint8_t interesting[] = { 0x00, 0x01, 0x04, 0x05, 0x07, 0x08, 0x7f, 0x80, 0x84, 0xff };

    int accepted = 0;
    constexpr int iterations = 20000;
    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        std::vector<uint8_t> bytes (seedBytes, seedBytes + seed.getSize());
        const int mutations = 1 + (int) pick (4);
        // Emptiness is tested before each mutation because cutting at position 0 leaves nothing,
        // and pick could then not choose a position.
        for (int m = 0; m < mutations && ! bytes.empty(); ++m)
        {
            const auto at = pick (bytes.size());
            switch (pick (6))
            {
                case 0: bytes[at] ^= (uint8_t) (1u << pick (8)); break;
                case 1: bytes[at] = interesting[pick (sizeof (interesting))]; break;
                case 2: bytes.resize (at); break;
                case 3: bytes.insert (bytes.begin() + (long) at, interesting[pick (sizeof (interesting))]); break;
                case 4: bytes.erase (bytes.begin() + (long) at); break;
                default:
                {
                    // A run of 0xff turns any count or size into a huge or negative one.
                    const auto run = std::min (bytes.size() - at, (size_t) 1 + pick (5));
                    std::fill_n (bytes.begin() + (long) at, run, (uint8_t) 0xff);
                }
            }
        }

        // Compared as bytes: an accepted tree may hold a NaN under a foreign property name, and
        // NaN never equals itself in isEquivalentTo.
        const auto before = serialise (processor.getParameterTree().copyState());
        // The processor is not reset between iterations, so the state to be preserved is whatever
        // the last accepted blob left behind, not one fixed starting point.
        const bool wellFormed = StateReader::isWellFormed (bytes.data(), bytes.size());
        processor.setStateInformation (bytes.data(), (int) bytes.size());

        if (! wellFormed)
        {
            ASSERT_EQ (serialise (processor.getParameterTree().copyState()), before)
                << "iteration " << iteration << ": a rejected blob changed the state";
            continue;
        }

        ++accepted;
        // Whatever StateReader accepts, JUCE must be able to read too; accepting more than JUCE
        // does would let through bytes that cannot become a tree.
        ASSERT_TRUE (juce::ValueTree::readFromData (bytes.data(), bytes.size()).isValid()) << "iteration " << iteration;
        for (auto* param : processor.getParameters())
        {
            const auto* ranged = static_cast<juce::RangedAudioParameter*> (param);
            const auto& range = ranged->getNormalisableRange();
            const float plain = parameterValue (processor, ranged->getParameterID());
            // Written as two comparisons that must both hold, so a NaN fails as well: it compares
            // false with either end of the range.
            ASSERT_TRUE (plain >= range.start && plain <= range.end)
                << "iteration " << iteration << ": " << ranged->getParameterID() << " = " << plain;
        }
        const auto saved = saveState (processor);
        ASSERT_TRUE (StateReader::isWellFormed (saved.getData(), saved.getSize())) << "iteration " << iteration;

        // What was saved must restore to the same state, here and in another instance.
        restore (processor, saved);
        ASSERT_EQ (saveState (processor), saved) << "iteration " << iteration << ": restoring the saved state changed it";
        // The other instance still holds what the previous accepted blob gave it, so anything the
        // saved state failed to overwrite would appear in its own save.
        restore (other, saved);
        ASSERT_EQ (saveState (other), saved) << "iteration " << iteration << ": another instance saved it differently";
    }

    // The mutations must exercise both sides of the check.
    EXPECT_GT (accepted, iterations / 50);
    // With 20000 iterations the margin is 400, so between 401 and 19599 blobs must be accepted.
    // Outside that, one branch of the loop would hardly be tested.
    EXPECT_LT (accepted, iterations - iterations / 50);
}

namespace
{
// A whole state of this plug-in, written byte by byte, so that any string in it can be made of
// bytes that no JUCE string would produce.
juce::MemoryBlock handWrittenState (const std::string& rootType, const std::string& presetName,
                                    const std::string& paramType)
{
    const std::pair<const char*, double> values[] = {
        { "AGButton", 0 },
        { "DecayKnob", 5 },
        { "RatioKnob", 1 },
        { "driveKnob", 0.5 },
        { "drymixKnob", 40 },
        { "hpKnob", 80 },
        { "intrimKnob", -3 },
        { "lpKnob", 9000 },
        { "outPKnob", 2 },
        { "outtrimKnob", 1.5 },
        { "powerButton", 1 },
        { "ultraButton", 1 },
    };

    Bytes b;
    b.str (rootType.c_str()).count (2);
    // The size counts the bytes of the name, not its characters, plus marker and terminator:
    // \"Bass\" with two extra bytes gives 6 + 2 = 8. The name must not contain a zero byte, or str
    // would write less than the size announces.
    b.str ("Current_Selected_Preset").count ((int) presetName.size() + 2).raw ({ 5 }).str (presetName.c_str());
    // A boolean has no payload, its marker alone says true or false, so its size is 1.
    b.str ("Preset_Has_Been_Modified").count (1).raw ({ 3 });
    b.count (12);
    for (const auto& [id, v] : values)
    {
        b.str (paramType.c_str()).count (2).str ("id");
        b.count ((int) strlen (id) + 2).raw ({ 5 }).str (id);
        b.str ("value").floatValue (v).count (0);
    }
    return b.block();
}

// The overlong and surrogate entries show why bytes may not come back as read. C0 85 decodes to 5,
// which has the one-byte form 05, so a rewrite would be shorter than the original; ED A0 80
// decodes to U+D800, which is half of a surrogate pair and no character.
struct Utf8Case
{
    const char* what;
    const char* bytes;
};

// Sequences that JUCE would not write back as they were read.
const Utf8Case badUtf8[] = {
    { "overlong two-byte form", "\xc0\x85" },
    { "overlong NUL", "\xc0\x80" },
    { "overlong three-byte form", "\xe0\x80\xaf" },
    { "overlong four-byte form", "\xf0\x80\x80\xaf" },
    { "high surrogate", "\xed\xa0\x80" },
    { "low surrogate", "\xed\xbf\xbf" },
    { "code point above U+10FFFF", "\xf4\x90\x80\x80" },
    { "five-byte form", "\xf8\x88\x80\x80\x80" },
    { "lead byte 0xff", "\xff" },
    { "stray continuation byte", "\x80" },
    { "sequence cut short", "\xe2\x82" },
};

// The last code points of each length, and the first after the surrogates.
const Utf8Case goodUtf8[] = {
    { "two-byte", "\xc3\xa9t\xc3\xa9" },
    { "three-byte", "\xe2\x80\x94" },
    { "after the surrogates", "\xee\x80\x80" },
    { "four-byte", "\xf0\x9f\x8e\xb5" },
    { "U+10FFFF", "\xf4\x8f\xbf\xbf" },
    { "U+FFFF", "\xef\xbf\xbf" },
};
} // namespace

TEST (State, StringsThatJuceWouldNotWriteBackAreRefusedWhereverTheyAre)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    setEdited (processor);
    const auto before = saveState (processor);

    for (const auto& c : badUtf8)
    {
        const std::string bad = std::string ("Bass") + c.bytes;
        // The same bytes are tried in three positions because they are encoded differently: a
        // preset name is a value with a size in front, while the two type names are bare strings
        // that end at their terminator. The parameters in each blob are sound, yet none may be
        // applied.
        const std::pair<const char*, juce::MemoryBlock> blobs[] = {
            { "preset name", handWrittenState ("Obrant", bad, "PARAM") },
            { "root type", handWrittenState ("Obr" + std::string (c.bytes), "Bass", "PARAM") },
            { "PARAM type", handWrittenState ("Obrant", "Bass", "PAR" + std::string (c.bytes)) },
        };
        for (const auto& [where, blob] : blobs)
        {
            EXPECT_FALSE (StateReader::isWellFormed (blob.getData(), blob.getSize())) << c.what << " in the " << where;
            restore (processor, blob);
            EXPECT_EQ (saveState (processor), before) << c.what << " in the " << where;
        }
    }

    for (const auto& c : goodUtf8)
    {
        const auto blob = handWrittenState ("Obrant", std::string ("Bass ") + c.bytes, "PARAM");
        EXPECT_TRUE (StateReader::isWellFormed (blob.getData(), blob.getSize())) << c.what;
        auto targetOwner = std::make_unique<VirivevozAudioProcessor>();
        restore (*targetOwner, blob);
        EXPECT_EQ (targetOwner->getParameterTree().state.getProperty ("Current_Selected_Preset").toString(),
                   juce::String (juce::CharPointer_UTF8 ((std::string ("Bass ") + c.bytes).c_str())))
            << c.what;
        // Bytes JUCE writes itself come back unchanged.
        const auto saved = saveState (*targetOwner);
        const std::string name = std::string ("Bass ") + c.bytes;
        // Searches the raw bytes for string marker, name and terminator in a row. Comparing
        // decoded strings would miss a name that was re-encoded in another form.
        EXPECT_NE (std::string_view (static_cast<const char*> (saved.getData()), saved.getSize()).find (std::string ("\x05") + name + '\0'),
                   std::string_view::npos)
            << c.what;
    }
}

TEST (State, StringValuesMustEndInTheirOnlyTerminator)
{
    // The control case: the helper's layout is accepted when its strings are sound.
    const auto valid = handWrittenState ("Obrant", "Bass", "PARAM");
    // The sizes are truthful in all three, so only the terminator can be at fault. In the first, 7
    // is the marker plus six bytes, with a zero after \"Ba\"; a reader that stopped there would
    // take \"Ba\" and lose the rest.
    const std::pair<const char*, std::function<void (Bytes&)>> cases[] = {
        { "terminator inside the value", [] (Bytes& b) { b.str ("Obrant").count (1).str ("Current_Selected_Preset").count (7).raw ({ 5, 'B', 'a', 0, 's', 's', 0 }).count (0); } },
        { "no terminator", [] (Bytes& b) { b.str ("Obrant").count (1).str ("Current_Selected_Preset").count (5).raw ({ 5, 'B', 'a', 's', 's' }).count (0); } },
        { "empty payload", [] (Bytes& b) { b.str ("Obrant").count (1).str ("Current_Selected_Preset").count (1).raw ({ 5 }).count (0); } },
    };
    ASSERT_TRUE (StateReader::isWellFormed (valid.getData(), valid.getSize()));

    for (const auto& [what, build] : cases)
    {
        Bytes b;
        build (b);
        const auto block = b.block();
        EXPECT_FALSE (StateReader::isWellFormed (block.getData(), block.getSize())) << what;
    }
}

TEST (State, AfterABadNameIsOfferedEveryLaterSaveStillRestores)
{
    auto firstOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& first = *firstOwner;
    // This blob is refused, so the instance stays at its defaults. The edit and save that follow
    // show that the refused name has left nothing behind that would make later saves unreadable.
    restore (first, handWrittenState ("Obrant", "Bass\xc0\x85", "PARAM"));
    setParameter (first, "driveKnob", 0.25f);

    const auto saved = saveState (first);
    EXPECT_TRUE (StateReader::isWellFormed (saved.getData(), saved.getSize()));
    auto secondOwner = std::make_unique<VirivevozAudioProcessor>();
    restore (*secondOwner, saved);
    EXPECT_FLOAT_EQ (parameterValue (*secondOwner, "driveKnob"), 0.25f);
}

TEST (State, ASaveNeverWritesBytesThisBuildCannotReadBack)
{
    // A string that holds bytes which are not UTF-8, as a file name on disk can.
    const juce::String badName (juce::CharPointer_UTF8 ("Bass\xc0\x85"));
    const juce::String badSurrogate (juce::CharPointer_UTF8 ("Lead \xed\xa0\x80 One"));

    for (const auto& name : { badName, badSurrogate })
    {
        auto firstOwner = std::make_unique<VirivevozAudioProcessor>();
        auto& first = *firstOwner;
        setEdited (first);
        // Set on the live tree, past the check that guards restoring, so the save is the only step
        // left that can keep the bad bytes out of the block.
        first.getParameterTree().state.setProperty ("Current_Selected_Preset", name, nullptr);

        const auto saved = saveState (first);
        ASSERT_TRUE (StateReader::isWellFormed (saved.getData(), saved.getSize())) << name;

        // JUCE writes a type name with the length its characters would take as UTF-8, not the
        // length of the bytes it holds.
        auto renamed = juce::ValueTree (juce::Identifier (juce::String ("Obrant ") + name));
        renamed.copyPropertiesAndChildrenFrom (first.getParameterTree().copyState(), nullptr);
        // Puts the bad bytes into the root type as well, where they are written as a bare string
        // and not as a sized value. The parameter values must come through this replacement
        // unchanged, since they are compared with the second instance below.
        first.getParameterTree().replaceState (renamed);
        const auto savedWithType = saveState (first);
        ASSERT_TRUE (StateReader::isWellFormed (savedWithType.getData(), savedWithType.getSize())) << name;

        auto secondOwner = std::make_unique<VirivevozAudioProcessor>();
        auto& second = *secondOwner;
        restore (second, saved);
        EXPECT_EQ (allValues (second), allValues (first)) << name;
        // Only the first four characters are compared, \"Bass\" or \"Lead\", because the bytes
        // that are not UTF-8 cannot be expected back as they were.
        EXPECT_TRUE (second.getParameterTree().state.getProperty ("Current_Selected_Preset").toString().startsWith (name.substring (0, 4))) << name;
        EXPECT_EQ (saveState (second), saved) << name;
    }
}

TEST (State, JunkBesideTheStateIsDroppedAndNeverSavedAgain)
{
    auto sourceOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& source = *sourceOwner;
    setEdited (source);
    source.getParameterTree().state.setProperty ("Current_Selected_Preset", "Warm Bus", nullptr);
    const auto clean = saveState (source);

    // Every place junk can hide: root properties, foreign children, extra properties and
    // grandchildren of a PARAM child, and a second child for a parameter that is already there.
    auto junk = parse (clean);
    for (int i = 0; i < 20000; ++i)
        junk.setProperty ("junk" + juce::String (i), i, nullptr);
    for (int i = 0; i < 200; ++i)
        junk.appendChild (juce::ValueTree ("Junk", { { "n", i } }), nullptr);
    // A handle to the node inside junk, so the extra property and the grandchild added through it
    // end up in the blob.
    auto hp = junk.getChildWithProperty ("id", "hpKnob");
    hp.setProperty ("extra", "x", nullptr);
    hp.appendChild (juce::ValueTree ("Deeper", { { "a", 1 } }), nullptr);
    // Placed at index 0, ahead of the genuine driveKnob child. It carries the value the edited
    // state already has, so the test asks that one of the two goes and does not depend on which.
    junk.addChild (juce::ValueTree ("PARAM", { { "id", "driveKnob" }, { "value", 0.4321 } }), 0, nullptr);
    const auto junkBlob = serialise (junk);
    // Guards the purpose of the test: above this limit the blob would be refused for its size, and
    // the dropping of junk would not be exercised.
    ASSERT_LT (junkBlob.getSize(), (size_t) ProcessorPresetManager::maxPresetFileSize);

    auto targetOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& target = *targetOwner;
    restore (target, junkBlob);

    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (saveState (target), clean);
}

TEST (State, BlobsLargerThanAnyStateAreRefused)
{
    auto sourceOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& source = *sourceOwner;
    setEdited (source);
    auto big = parse (saveState (source));
    // The padding alone is as large as the limit, so the names, sizes and parameters around it
    // push the blob over. It is otherwise a regular tree, so only its size speaks against it.
    big.setProperty ("padding", juce::var (juce::MemoryBlock ((size_t) ProcessorPresetManager::maxPresetFileSize, true)), nullptr);
    const auto blob = serialise (big);

    auto targetOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& target = *targetOwner;
    // The target is at its defaults while the blob holds edited values, so even a partly applied
    // blob would change the next save.
    const auto before = saveState (target);
    restore (target, blob);
    EXPECT_EQ (saveState (target), before);
}

TEST (State, AProjectSavedByVersion1Point0StillRestoresByteForByte)
{
    juce::MemoryBlock saved;
    // OBRANT_SOURCE_DIR has to be a string literal supplied by the build, since it is joined to
    // the path at compile time. A file that cannot be read ends the test here, before the
    // comparisons.
    ASSERT_TRUE (juce::File (OBRANT_SOURCE_DIR "/tests/fixtures/project-state-1.0.bin").loadFileAsData (saved));

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    restore (processor, saved);

    const std::pair<const char*, float> expected[] = {
        { "driveKnob", 0.3f },
        { "RatioKnob", 1.0f },
        { "DecayKnob", 4.0f },
        { "hpKnob", 80.0f },
        { "lpKnob", 9000.5f },
        { "intrimKnob", -3.5f },
        { "outtrimKnob", 4.2f },
        { "drymixKnob", 37.125f },
        { "outPKnob", -2.5f },
        { "ultraButton", 1.0f },
        { "AGButton", 0.0f },
        { "powerButton", 1.0f },
    };
    for (const auto& [id, value] : expected)
        EXPECT_FLOAT_EQ (parameterValue (processor, id), value) << id;
    EXPECT_EQ (processor.getParameterTree().state.getProperty ("Current_Selected_Preset").toString(), "Default");
    // Saving again must reproduce the file exactly. Renaming or adding a parameter, changing the
    // order of children or properties, or storing a value as another type breaks this even when
    // the values above still match.
    EXPECT_EQ (saveState (processor), saved);
}
