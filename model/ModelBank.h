#pragma once

#include "model/RTNeuralLSTM.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace obrant
{
struct ModelDocument
{
    const void* data = nullptr; // null: the document is not embedded
    std::size_t size = 0;
};

// 100 model slots; document k = 6 * Ratio + Decay lives in slot 25 + k, the rest pass through.
// The slots live in one heap block made by the constructor: 8 MB held by value would not fit
// the stack of code that creates a processor as a local variable.
class ModelBank
{
public:
    static constexpr int slots = 100;
    static constexpr int firstSlot = 25;
    static constexpr int documents = 36;

    ModelBank();

    RT_LSTM& operator[] (int slot) { return (*models)[(size_t) slot]; }
    const RT_LSTM& operator[] (int slot) const { return (*models)[(size_t) slot]; }
    RT_LSTM* data() { return models->data(); }

    // Loads document k into slot 25 + k of both banks. Each document is parsed once and the
    // result copied, which is bit-identical to loading it into every slot. A document that fails
    // to load throws (its error, the lowest k first) and the banks may be partly filled.
    static void fill (ModelBank& left, ModelBank& right, const std::vector<ModelDocument>& docs);

    // The same for the embedded documents, parsed once per process and kept for later instances.
    static void fillFromEmbedded (ModelBank& left, ModelBank& right);

    // The 36 embedded documents in order (a tree that lacks one does not configure).
    static std::vector<ModelDocument> embeddedDocuments();

    // Drops the per-process parse, so a benchmark can measure the first instance again.
    static void forgetParsedDocuments();

private:
    std::unique_ptr<std::array<RT_LSTM, slots>> models;
};
} // namespace obrant
