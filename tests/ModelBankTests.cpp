/*
 * Checks that filling a pair of banks puts each document into its slot on both sides, with the
 * same result as loading that document alone. bankTexts() makes the documents once, asDocuments()
 * wraps them as pointer and size pairs, and ModelBank::fill() turns those into models.
 * expectSameWeights() compares what is stored, while response() and passesThrough() run samples
 * through a model and so move its state on. The last test repeats the comparison on the embedded
 * documents, through two whole processors.
 */
#include "LstmTestSupport.h"
#include "model/ModelBank.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace lstmtest;
using obrant::ModelBank;
using obrant::ModelDocument;

namespace
{
// 36 distinct documents of trained-model size (17-digit numbers), made from the reference
// fixture by giving each its own output bias.
const std::vector<std::string>& bankTexts()
{
    // Built on the first call and kept until the program ends, so pointers into these texts stay
    // valid for each test. Tests that damage a document work on a copy.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        const auto doc = nlohmann::json::parse (readText (fixturePath ("lstm1_model.json")));
        for (int k = 0; k < ModelBank::documents; ++k)
        {
            auto d = doc;
            // The bias runs from -0.1 for k = 0 to 0.25 for k = 35 in steps of 0.01, so a document
            // in the wrong slot shows in the weights and in the output.
            d["state_dict"]["lin.bias"][0] = 0.01 * k - 0.1;
            t.push_back (d.dump());
        }
        return t;
    }();
    return texts;
}

// The documents only point into the strings: texts must outlive the result and must not be changed
// while it is in use.
std::vector<ModelDocument> asDocuments (const std::vector<std::string>& texts)
{
    std::vector<ModelDocument> docs;
    for (const auto& t : texts)
        docs.push_back ({ t.data(), t.size() });
    return docs;
}

// Runs in place and leaves the model's state changed, so a second call on the same model gives
// another output unless reset() comes between.
std::vector<float> response (RT_LSTM& model)
{
    std::vector<float> io (128);
    for (size_t i = 0; i < io.size(); ++i)
        io[i] = 0.8f * std::sin (0.07f * (float) i);
    model.process (io.data(), io.data(), (int) io.size());
    return io;
}

void expectSameWeights (const RT_LSTM& a, const RT_LSTM& b, const std::string& where)
{
    EXPECT_EQ (a.input_size, b.input_size) << where;
    EXPECT_EQ (a.net1.weights().lstm.inputWeights, b.net1.weights().lstm.inputWeights) << where;
    EXPECT_EQ (a.net1.weights().lstm.recurrentWeights, b.net1.weights().lstm.recurrentWeights) << where;
    EXPECT_EQ (a.net1.weights().lstm.bias, b.net1.weights().lstm.bias) << where;
    EXPECT_EQ (a.net1.weights().dense.weights, b.net1.weights().dense.weights) << where;
    EXPECT_EQ (a.net1.weights().dense.bias, b.net1.weights().dense.bias) << where;
    EXPECT_EQ (a.net2.weights().lstm.recurrentWeights, b.net2.weights().lstm.recurrentWeights) << where;
    EXPECT_EQ (a.net3.weights().lstm.recurrentWeights, b.net3.weights().lstm.recurrentWeights) << where;
}

bool passesThrough (RT_LSTM& model)
{
    std::vector<float> in { 0.3f, -0.7f, 0.01f }, out (3);
    model.process (in.data(), out.data(), 3);
    // The output must equal the input exactly, and the recurrent weights must be zero, so a loaded
    // network cannot pass on its output alone.
    return out == in && model.net1.weights().lstm.recurrentWeights.isZero();
}
} // namespace

TEST (ModelBank, EachDocumentLandsInItsSlotOfBothBanksAsIfLoadedThere)
{
    ModelBank left, right;
    ModelBank::fill (left, right, asDocuments (bankTexts()));

    for (int k = 0; k < ModelBank::documents; ++k)
    {
        // A new model for each document: response() must meet zero state on both sides of the
        // comparison below.
        auto fresh = loadModel (bankTexts()[(size_t) k]);
        const int slot = 25 + k;
        expectSameWeights (left[slot], *fresh, "left slot " + std::to_string (slot));
        expectSameWeights (right[slot], *fresh, "right slot " + std::to_string (slot));
        EXPECT_EQ (response (left[slot]), response (*fresh)) << slot;
    }
    // The 36 documents fill slots 25 to 60. These four are the two ends of the range checked here
    // and the direct neighbours of the filled part.
    for (int slot : { 0, 24, 61, 99 })
    {
        EXPECT_TRUE (passesThrough (left[slot])) << slot;
        EXPECT_TRUE (passesThrough (right[slot])) << slot;
    }
}

TEST (ModelBank, LeftAndRightRunWithSeparateState)
{
    ModelBank left, right;
    ModelBank::fill (left, right, asDocuments (bankTexts()));
    const auto firstLeft = response (left[40]);
    // Runs after the left model has moved on, so equality also shows that the left run did not
    // touch the right state.
    EXPECT_EQ (response (right[40]), firstLeft); // same weights, same signal
    EXPECT_NE (response (left[40]), firstLeft); // left carried its state on
    right[40].reset();
    EXPECT_EQ (response (right[40]), firstLeft);
}

TEST (ModelBank, AFailingDocumentFailsTheFill)
{
    auto texts = bankTexts();
    // Cutting the last ten characters leaves the JSON unclosed, so the parser itself throws.
    texts[17] = texts[17].substr (0, texts[17].size() - 10);
    ModelBank left, right;
    EXPECT_THROW (ModelBank::fill (left, right, asDocuments (texts)), nlohmann::json::parse_error);

    texts = bankTexts();
    auto doc = nlohmann::json::parse (texts[30]);
    // The text is still valid JSON, but one bias vector has 159 entries instead of 160. The error
    // must therefore come from the check of the format, not from the parser.
    doc["state_dict"]["rec.bias_hh_l0"].erase (0);
    texts[30] = doc.dump();
    EXPECT_THROW (ModelBank::fill (left, right, asDocuments (texts)), obrant::ModelFormatError);
}

TEST (ModelBank, AbsentDocumentsLeaveTheirSlotsPassingThrough)
{
    auto docs = asDocuments (bankTexts());
    // An empty entry in the middle of the list: slot 25 + 3 = 28 stays without a network, while
    // slot 29 must still get document 4 and not move up.
    docs[3] = {};
    ModelBank left, right;
    ModelBank::fill (left, right, docs);
    EXPECT_TRUE (passesThrough (left[28]));
    EXPECT_TRUE (passesThrough (right[28]));
    EXPECT_FALSE (passesThrough (left[29]));
}

// Every instance gets the embedded documents in their slots, identical to loading each one.
TEST (ModelBank, ProcessorInstancesHoldTheEmbeddedDocuments)
{
    const auto docs = ModelBank::embeddedDocuments();
    ASSERT_EQ (docs.size(), 36u);
    // Both processors are alive at once, so the comparison covers a second instance created beside
    // the first.
    auto first = std::make_unique<VirivevozAudioProcessor>();
    auto second = std::make_unique<VirivevozAudioProcessor>();

    for (int k = 0; k < ModelBank::documents; ++k)
    {
        const int slot = 25 + k;
        ASSERT_NE (docs[(size_t) k].data, nullptr) << "document " << k << " is not embedded";
        ASSERT_GT (docs[(size_t) k].size, 0u) << "document " << k;
        RT_LSTM fresh;
        fresh.load_json (docs[(size_t) k].data, docs[(size_t) k].size);
        EXPECT_EQ (fresh.input_size, 1) << k;
        for (auto* p : { first.get(), second.get() })
        {
            expectSameWeights (p->modelsLeft[slot], fresh, "left " + std::to_string (slot));
            expectSameWeights (p->modelsRight[slot], fresh, "right " + std::to_string (slot));
        }
    }
    // Slots 0 and 99 lie outside 25 to 60, so no embedded document belongs there.
    EXPECT_TRUE (passesThrough (first->modelsLeft[0]));
    EXPECT_TRUE (passesThrough (second->modelsRight[99]));
}
