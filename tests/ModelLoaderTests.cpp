/*
 * Feeds RT_LSTM::load_json with a known fixture and with altered copies of it, then checks what
 * the instance holds or how the load was refused. Tests either edit the parsed JSON tree and dump
 * it back to text, or change the text itself where a tree could not hold the damage. Loads that
 * succeed are judged by input_size, by the weights of the three networks, or by comparing audio
 * output exactly against another instance. That comparison needs instances with the same
 * processing history, because processing leaves state behind in the model.
 */
#include "LstmTestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

using namespace lstmtest;
using json = nlohmann::json;

namespace
{
// Reads the fixture on the first call only; the static string lives to the end of the program, so
// callers may keep the reference.
const std::string& oneInputText()
{
    static const std::string text = readText (fixturePath ("lstm1_model.json"));
    return text;
}

// Parses anew on each call, so a test can edit its copy without the change reaching the next case.
json oneInputDocument()
{
    return json::parse (oneInputText());
}

// Processes a fixed sine in place, with one buffer as both input and output. The model's state
// carries on from earlier calls, so a second run on the same instance can differ from the first
// although the input is the same.
std::vector<float> runPlain (RT_LSTM& model, int n = 200)
{
    std::vector<float> io ((size_t) n);
    for (int i = 0; i < n; ++i)
        io[(size_t) i] = 0.6f * std::sin (0.03f * (float) i);
    model.process (io.data(), io.data(), n);
    return io;
}

// Runs the loader and returns the message of what it threw ("" when it loaded).
template <class Exception>
std::string loadError (const std::string& text)
{
    // Only the named exception type is caught; another type escapes to the test framework and
    // fails the test.
    RT_LSTM model;
    try
    {
        model.load_json (text.data(), text.size());
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    // A document that loads gives an empty string, in which no expected key or message can be
    // found, so the callers' checks fail then too.
    return "";
}
} // namespace

TEST (ModelLoader, LoadsFromAMemoryBlockWithoutTerminator)
{
    const auto& text = oneInputText();
    // The block holds exactly text.size() bytes with no null after them, so the loader has to stop
    // by the size alone.
    juce::MemoryBlock block (text.data(), text.size());
    RT_LSTM fromBlock;
    fromBlock.load_json (block);
    auto fromText = loadModel (text);
    EXPECT_EQ (fromBlock.input_size, 1);
    EXPECT_EQ (runPlain (fromBlock), runPlain (*fromText));
}

TEST (ModelLoader, OneInputDocumentFillsOnlyTheOneInputNetwork)
{
    auto model = loadModel (oneInputText());
    EXPECT_EQ (model->input_size, 1);
    EXPECT_FALSE (model->net1.weights().lstm.recurrentWeights.isZero());
    EXPECT_TRUE (model->net2.weights().lstm.recurrentWeights.isZero());
    EXPECT_TRUE (model->net3.weights().lstm.recurrentWeights.isZero());

    const float in[3] = { 0.1f, -0.4f, 0.9f };
    float out[3];
    model->process (in, 0.5f, out, 3); // the all-zero two-input network passes through
    EXPECT_EQ (std::vector<float> (out, out + 3), std::vector<float> (in, in + 3));
}

TEST (ModelLoader, InputSizeChoosesTheNetwork)
{
    struct Case
    {
        json inputSize;
        int expected;
        bool loadsNet1;
    };
    // A boolean true counts as 1, and 1.9 is cut to 1; rounding it to 2 would pick the two-input
    // network instead.
    const Case cases[] = {
        { 1, 1, true },
        { true, 1, true },
        { 1.9, 1, true },
    };
    for (const auto& c : cases)
    {
        auto doc = oneInputDocument();
        doc["model_data"]["input_size"] = c.inputSize;
        auto model = loadModel (doc.dump());
        EXPECT_EQ (model->input_size, c.expected) << c.inputSize;
        EXPECT_EQ (model->net1.weights().lstm.recurrentWeights.isZero(), ! c.loadsNet1) << c.inputSize;
        EXPECT_TRUE (model->net2.weights().lstm.recurrentWeights.isZero()) << c.inputSize;
    }
}

TEST (ModelLoader, OtherModelDataMembersAreIgnored)
{
    // The added members contradict the fixture or the code, such as a hidden_size of 20 where the
    // recurrent rows have at least 40 values, so a loader that read them would change this output
    // or throw.
    const auto reference = runPlain (*loadModel (oneInputText()));
    for (auto [key, value] : std::vector<std::pair<std::string, json>> {
             { "hidden_size", 20 }, { "skip", 0 }, { "num_layers", 3 }, { "unit_type", "GRU" }, { "bias_fl", false } })
    {
        auto doc = oneInputDocument();
        doc["model_data"][key] = value;
        EXPECT_EQ (runPlain (*loadModel (doc.dump())), reference) << key;
    }
}

TEST (ModelLoader, TwoInstancesShareWeightsButNotState)
{
    auto a = loadModel (oneInputText()), b = loadModel (oneInputText());
    EXPECT_EQ (a->net1.weights().lstm.recurrentWeights, b->net1.weights().lstm.recurrentWeights);
    // Moves only a's state on. Both instances then get the same 200 samples, so a difference in
    // output can come from the state alone.
    runPlain (*a, 500);
    const auto afterA = runPlain (*a);
    const auto freshB = runPlain (*b);
    EXPECT_NE (afterA, freshB);
    // A third, unused instance gives the same output as b, which shows that a's 700 samples left
    // no trace in b.
    EXPECT_EQ (freshB, runPlain (*loadModel (oneInputText())));
}

TEST (ModelLoader, ThreeInputDocumentFillsAnUnusedNetwork)
{
    auto doc = json::parse (readText (fixturePath ("lstm2_model.json")));
    doc["model_data"]["input_size"] = 3;
    // Gives each row a third column, to match the input_size of 3 set above; without it the shape
    // check would refuse the document.
    for (auto& row : doc["state_dict"]["rec.weight_ih_l0"])
        row.push_back (0.25);
    auto model = loadModel (doc.dump());
    EXPECT_EQ (model->input_size, 3);
    EXPECT_FALSE (model->net3.weights().lstm.recurrentWeights.isZero());
    // All added weights are 0.25, so a largest magnitude of 0.5 in column 2 shows both that the
    // third input landed there and that the cell rows were scaled: 0.25 x -2 = -0.5.
    EXPECT_FLOAT_EQ (model->net3.weights().lstm.inputWeights.col (2).cwiseAbs().maxCoeff(), 0.5f); // cell rows x -2

    const std::vector<float> in { 0.3f, -0.2f, 0.8f };
    std::vector<float> out (3);
    // Neither overload reaches net3: both outputs equal the input, although net3 has weights by
    // now.
    model->process (in.data(), out.data(), 3);
    EXPECT_EQ (out, in);
    model->process (in.data(), 0.4f, out.data(), 3);
    EXPECT_EQ (out, in);
}

TEST (ModelLoader, TextThatIsNotOneJsonValueIsAParseError)
{
    const auto& text = oneInputText();
    // Covers empty and cut-off text, trailing content, comments and an embedded null. The last
    // case passes its length of 16 explicitly, because a plain literal would end at the null and
    // lose the closing brace.
    const std::string cases[] = {
        "",
        "{",
        text.substr (0, text.size() / 2),
        text + " x",
        text + "{}",
        "// note\n" + text,
        "/* note */" + text,
        std::string ("{\"model_data\":\0}", 16),
    };
    // Only the first 40 characters are printed on failure, as some cases contain the whole
    // fixture.
    for (const auto& c : cases)
        EXPECT_THROW (loadModel (c), json::parse_error) << c.substr (0, 40);
}

TEST (ModelLoader, MissingMembersAreNamed)
{
    const char* keys[] = { "rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0",
                           "rec.bias_hh_l0", "lin.weight", "lin.bias" };
    for (const char* key : keys)
    {
        auto doc = oneInputDocument();
        doc["state_dict"].erase (key);
        // The quotes belong to the search, so the message must hold the complete key and not just
        // a longer name that contains it.
        EXPECT_NE (loadError<json::out_of_range> (doc.dump()).find (std::string ("'") + key + "'"), std::string::npos) << key;
    }

    auto noStateDict = oneInputDocument();
    noStateDict.erase ("state_dict");
    EXPECT_NE (loadError<json::out_of_range> (noStateDict.dump()).find ("'state_dict'"), std::string::npos);

    auto noInputSize = oneInputDocument();
    noInputSize["model_data"].erase ("input_size");
    EXPECT_NE (loadError<json::out_of_range> (noInputSize.dump()).find ("'input_size'"), std::string::npos);

    auto noModelData = oneInputDocument();
    noModelData.erase ("model_data");
    EXPECT_NE (loadError<json::out_of_range> (noModelData.dump()).find ("'model_data'"), std::string::npos);
}

TEST (ModelLoader, WrongTypesGiveTheLibraryMessages)
{
    using Edit = std::function<void (json&)>;
    // Each edit puts a wrong type at one level: a whole array, a row, a single number or the input
    // size. The texts are only the ends of the library's messages, which begin with an exception
    // name and id.
    const std::pair<Edit, std::string> cases[] = {
        { [] (json& d) { d["state_dict"]["rec.weight_hh_l0"] = json::object(); }, "type must be array, but is object" },
        { [] (json& d) { d["state_dict"]["rec.weight_ih_l0"] = 5; }, "type must be array, but is number" },
        { [] (json& d) { d["state_dict"]["rec.weight_ih_l0"][3] = 0.5; }, "type must be array, but is number" },
        { [] (json& d) { d["state_dict"]["rec.weight_hh_l0"][7][2] = "0.1"; }, "type must be number, but is string" },
        { [] (json& d) { d["state_dict"]["rec.bias_ih_l0"][0] = nullptr; }, "type must be number, but is null" },
        { [] (json& d) { d["state_dict"]["lin.bias"] = "x"; }, "type must be array, but is string" },
        { [] (json& d) { d["model_data"]["input_size"] = "1"; }, "type must be number, but is string" },
        { [] (json& d) { d["model_data"]["input_size"] = json::array ({ 1 }); }, "type must be number, but is array" },
        { [] (json& d) { d["model_data"]["input_size"] = nullptr; }, "type must be number, but is null" },
    };
    for (const auto& [edit, message] : cases)
    {
        auto doc = oneInputDocument();
        edit (doc);
        const auto what = loadError<json::type_error> (doc.dump());
        // The size is compared first because the subtraction is unsigned and would wrap for a
        // shorter message, including the empty one of a successful load.
        EXPECT_TRUE (what.size() >= message.size() && what.compare (what.size() - message.size(), message.size(), message) == 0)
            << "got \"" << what << "\", want \"" << message << "\"";
    }
}

TEST (ModelLoader, ArraysOfTheWrongShapeAreRejectedBeforeUse)
{
    using Edit = std::function<void (json&)>;
    // Arrays are made too short, too long, empty or uneven. The last two cases are numbers beyond
    // int: 4294967297 is 2^32 + 1, which would turn into a valid-looking 1 if cut to 32 bits.
    const std::pair<Edit, std::string> cases[] = {
        { [] (json& d) { d["state_dict"]["rec.weight_ih_l0"].erase (0); }, "rec.weight_ih_l0" },
        { [] (json& d) { d["state_dict"]["rec.weight_ih_l0"][159].push_back (1.0); }, "rec.weight_ih_l0" },
        { [] (json& d) { d["state_dict"]["rec.weight_ih_l0"][20] = json::array(); }, "rec.weight_ih_l0" },
        { [] (json& d) { d["state_dict"]["rec.weight_hh_l0"][39].erase (39); }, "rec.weight_hh_l0" },
        { [] (json& d) { d["state_dict"]["rec.weight_hh_l0"].push_back (d["state_dict"]["rec.weight_hh_l0"][0]); }, "rec.weight_hh_l0" },
        { [] (json& d) { d["state_dict"]["rec.bias_ih_l0"].push_back (0.0); }, "rec.bias_ih_l0" },
        { [] (json& d) { d["state_dict"]["rec.bias_hh_l0"] = json::array(); }, "rec.bias_hh_l0" },
        { [] (json& d) { d["state_dict"]["lin.weight"] = json::array(); }, "lin.weight" },
        { [] (json& d) { d["state_dict"]["lin.weight"][0].erase (0); }, "lin.weight" },
        { [] (json& d) { d["state_dict"]["lin.weight"].push_back (d["state_dict"]["lin.weight"][0]); }, "lin.weight" },
        { [] (json& d) { d["state_dict"]["lin.bias"] = json::array(); }, "lin.bias" },
        { [] (json& d) { d["model_data"]["input_size"] = 2; }, "rec.weight_ih_l0" }, // rows of 1 for a 2-input net
        { [] (json& d) { d["model_data"]["input_size"] = 1e300; }, "input_size" },
        { [] (json& d) { d["model_data"]["input_size"] = 4294967297.0; }, "input_size" },
    };
    for (const auto& [edit, key] : cases)
    {
        auto doc = oneInputDocument();
        edit (doc);
        const auto what = loadError<obrant::ModelFormatError> (doc.dump());
        EXPECT_NE (what.find (key), std::string::npos) << "got \"" << what << "\", want it to name " << key;
    }
}

// A document the networks cannot run (a count with no network, a value that is no number or
// that no float arithmetic survives) is refused with a message that names what is wrong, and
// the instance keeps what it had.
TEST (ModelLoader, RefusesCountsAndValuesItCannotUse)
{
    // Tells which layer refused the document, as the exception type is part of what is checked.
    enum Refusal
    {
        format, // the loader's own
        type, // the library's type error
        overflow, // the parser's, for a literal beyond double
    };
    struct Case
    {
        const char* path; // JSON pointer of the value to replace
        const char* literal; // the text put there
        const char* message; // what the refusal must say
        Refusal refusal;
    };
    // The weights probe several borders: 1e39 is beyond float, 1e38 fits a float but exceeds the
    // loader's limit of 1e6, and 1e400 fails in the parser already. Counts are converted before
    // the range check, so false and 0.5 both become 0. Messages shorten the value, hence 1e+06 for
    // 1000000.5.
    const Case cases[] = {
        { "/model_data/input_size", "0", "\"input_size\" must be 1, 2 or 3", format },
        { "/model_data/input_size", "4", "\"input_size\" must be 1, 2 or 3", format },
        { "/model_data/input_size", "-1", "\"input_size\" must be 1, 2 or 3", format },
        { "/model_data/input_size", "false", "\"input_size\" must be 1, 2 or 3", format },
        { "/model_data/input_size", "0.5", "\"input_size\" must be 1, 2 or 3", format },
        { "/state_dict/lin.weight/0/3", "1e39", "\"lin.weight\" holds 1e+39", format },
        { "/state_dict/lin.weight/0/3", "-3.5e38", "\"lin.weight\" holds -3.5e+38", format },
        { "/state_dict/lin.weight/0/3", "1e38", "\"lin.weight\" holds 1e+38", format },
        { "/state_dict/lin.weight/0/0", "1e400", "number overflow parsing '1e400'", overflow },
        { "/state_dict/rec.weight_hh_l0/17/5", "-1e400", "number overflow parsing '-1e400'", overflow },
        { "/state_dict/rec.weight_ih_l0/3/0", "2e7", "\"rec.weight_ih_l0\" holds 2e+07", format },
        { "/state_dict/rec.bias_hh_l0/159", "1000000.5", "\"rec.bias_hh_l0\" holds 1e+06", format },
        { "/state_dict/lin.bias/0", "-1e39", "\"lin.bias\" holds -1e+39", format },
        { "/state_dict/lin.weight/0/3", "true", "type must be number, but is boolean", type },
        { "/state_dict/rec.bias_ih_l0/0", "false", "type must be number, but is boolean", type },
        { "/state_dict/rec.weight_ih_l0/9/0", "true", "type must be number, but is boolean", type },
    };

    constexpr auto marker = 7.0e5; // a value no document holds, replaced in the text
    for (const auto& c : cases)
    {
        auto doc = oneInputDocument();
        // A json number is a double and cannot hold 1e400, so a marker goes into the tree and its
        // text is swapped for the literal after dumping.
        doc[json::json_pointer (c.path)] = marker;
        auto text = doc.dump();
        const auto at = text.find ("700000.0");
        ASSERT_NE (at, std::string::npos);
        // 8 is the length of "700000.0", the form in which the marker is dumped.
        text.replace (at, 8, c.literal);

        auto model = loadModel (oneInputText());
        // Taken from a separate instance, because running model here would advance its state and
        // spoil the comparison at the end.
        const auto before = runPlain (*loadModel (oneInputText()));
        std::string what;
        // Stays empty when the document loads, and an empty optional equals no Refusal, so that
        // case fails below.
        std::optional<Refusal> refused;
        try
        {
            model->load_json (text.data(), text.size());
        }
        catch (const obrant::ModelFormatError& e)
        {
            what = e.what(), refused = format;
        }
        catch (const json::type_error& e)
        {
            what = e.what(), refused = type;
        }
        catch (const json::out_of_range& e)
        {
            // The library also throws this type for missing keys; the message check tells the two
            // apart.
            what = e.what(), refused = overflow;
        }
        EXPECT_TRUE (refused == c.refusal) << c.path << " = " << c.literal << ": not refused, or refused by the wrong kind of error";
        EXPECT_NE (what.find (c.message), std::string::npos)
            << c.path << " = " << c.literal << ": got \"" << what << "\", want it to say " << c.message;
        EXPECT_EQ (model->input_size, 1) << c.path << " = " << c.literal << ": the refused document changed input_size";
        EXPECT_EQ (runPlain (*model), before) << c.path << " = " << c.literal << ": the refused document changed the network";
    }
}

TEST (ModelLoader, TakesEveryFiniteWeightUpToTheLimit)
{
    // The limit itself is allowed with either sign, whereas 1000000.5 is refused in the test
    // above.
    for (const double weight : { 1.0e6, -1.0e6, -3000.0, 1.0e-30, 0.0 })
    {
        auto doc = oneInputDocument();
        doc["state_dict"]["lin.weight"][0][3] = weight;
        auto model = loadModel (doc.dump());
        EXPECT_EQ (model->net1.weights().dense.weights (3), (float) weight) << weight;
    }
}

// Random damage to a real document: the loader may accept it or throw the JSON library's or its
// own error, but must never crash, hang or read out of bounds (run under ASan in CI).
TEST (ModelLoader, SurvivesRandomlyDamagedDocuments)
{
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng (20261221);
    const auto& original = oneInputText();
    // Characters that mean something in JSON, so that some edits get past the first stages of
    // parsing.
    const std::string alphabet = "{}[],:\"0123456789.-+eE tfnul\\";
    int accepted = 0, rejected = 0;

    auto tryLoad = [&] (const std::string& text) {
        RT_LSTM model;
        try
        {
            model.load_json (text.data(), text.size());
            // An accepted document is also run, since a badly filled network might only show its
            // damage while processing.
            runPlain (model, 16);
            ++accepted;
        }
        catch (const json::exception&)
        {
            ++rejected;
        }
        catch (const obrant::ModelFormatError&)
        {
            ++rejected;
        }
    };

    for (int iteration = 0; iteration < 300; ++iteration)
    {
        std::string text = original;
        const int edits = 1 + (int) (rng() % 4);
        // An earlier edit can empty the text, and rng() % text.size() would then divide by zero.
        for (int e = 0; e < edits && ! text.empty(); ++e)
        {
            const size_t pos = rng() % text.size();
            switch (rng() % 5)
            {
                case 0: text[pos] = alphabet[rng() % alphabet.size()]; break;
                case 1: text.erase (pos, 1 + rng() % 64); break;
                case 2: text.insert (pos, 1, alphabet[rng() % alphabet.size()]); break;
                case 3: text.resize (pos); break;
                default: text.insert (pos, text.substr (rng() % text.size(), 1 + rng() % 200)); break;
            }
        }
        tryLoad (text);
    }

    // Structural damage: any value of the tree replaced by a value of another kind.
    const json replacements[] = { nullptr, true, -3, 2.5e38, "s", json::array(), json::object(),
                                  json::array ({ 1, 2 }), json::array ({ json::array() }) };
    const auto original_doc = oneInputDocument();
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        auto doc = original_doc;
        json* node = &doc;
        // Goes down at most four levels, enough to reach one weight: state_dict, array, row,
        // number. After each step there is a one in three chance to stop, so whole sections and
        // rows are replaced too.
        for (int depth = 0; depth < 4 && (node->is_object() || node->is_array()) && ! node->empty(); ++depth)
        {
            auto it = node->begin();
            // Iterators over a JSON object cannot jump by an offset, so std::advance walks there
            // step by step.
            std::advance (it, (long) (rng() % node->size()));
            node = &*it;
            if (rng() % 3 == 0)
                break;
        }
        *node = replacements[rng() % std::size (replacements)];
        tryLoad (doc.dump());
    }
    // 300 text edits and 200 tree edits, each counted once as accepted or rejected.
    EXPECT_EQ (accepted + rejected, 500);
    EXPECT_GT (rejected, 0);
}
