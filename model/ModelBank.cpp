/*
 * Parses model documents on several threads into a temporary list, then copies each parsed network
 * into the same slot of two banks. Copying starts only once every parse has ended without an
 * error. The embedded set takes the same path, but its list is kept behind a mutex, so later calls
 * only copy.
 */
#include "model/ModelBank.h"

#include <BinaryData.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace obrant
{
namespace
{
using ParsedModels = std::vector<std::unique_ptr<RT_LSTM>>;

// Parses each document once, several at a time; absent documents stay null.
ParsedModels parseAll (const std::vector<ModelDocument>& docs)
{
    ParsedModels parsed (docs.size());
    std::vector<std::exception_ptr> errors (docs.size());

    // Worker t takes documents t, t + stride and so on: of 36 documents, worker 1 of 6 gets 1, 7,
    // ... 31. No two workers share an index, so the vectors need no lock.
    auto parseRange = [&] (size_t first, size_t stride) {
        for (size_t k = first; k < docs.size(); k += stride)
        {
            if (docs[k].data == nullptr)
                continue;
            try
            {
                auto model = std::make_unique<RT_LSTM>();
                model->load_json (docs[k].data, docs[k].size);
                parsed[k] = std::move (model);
            }
            catch (...)
            {
                // An exception that left a thread's function would terminate the process.
                errors[k] = std::current_exception();
            }
        }
    };

    // hardware_concurrency may return 0; the clamp then leaves the calling thread to parse alone.
    const size_t workers = std::clamp<size_t> (std::thread::hardware_concurrency(), 1, 6);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < workers; ++t)
        threads.emplace_back (parseRange, t, workers);
    parseRange (0, workers);
    for (auto& thread : threads)
        thread.join();

    for (auto& error : errors)
        if (error)
            std::rethrow_exception (error);
    return parsed;
}

void copyInto (ModelBank& left, ModelBank& right, const ParsedModels& parsed)
{
    for (size_t k = 0; k < parsed.size(); ++k)
        if (parsed[k] != nullptr)
        {
            // Document 0 lands in slot 25 and document 35 in slot 60; more than 75 documents would
            // run past the array.
            left[ModelBank::firstSlot + (int) k] = *parsed[k];
            right[ModelBank::firstSlot + (int) k] = *parsed[k];
        }
}

std::mutex embeddedLock;
std::unique_ptr<const ParsedModels> embeddedParsed;
} // namespace

ModelBank::ModelBank() : models (std::make_unique<std::array<RT_LSTM, slots>>())
{
}

void ModelBank::fill (ModelBank& left, ModelBank& right, const std::vector<ModelDocument>& docs)
{
    copyInto (left, right, parseAll (docs));
}

void ModelBank::fillFromEmbedded (ModelBank& left, ModelBank& right)
{
    std::lock_guard<std::mutex> lock (embeddedLock);
    // If parsing throws, the pointer stays null and the next call tries again.
    if (embeddedParsed == nullptr)
        embeddedParsed = std::make_unique<const ParsedModels> (parseAll (embeddedDocuments()));
    copyInto (left, right, *embeddedParsed);
}

void ModelBank::forgetParsedDocuments()
{
    std::lock_guard<std::mutex> lock (embeddedLock);
    embeddedParsed.reset();
}

std::vector<ModelDocument> ModelBank::embeddedDocuments()
{
    std::vector<ModelDocument> docs ((size_t) documents);
    for (int k = 0; k < documents; ++k)
    {
        char name[32];
        std::snprintf (name, sizeof (name), "model_%02d_json", k);
        int size = 0;
        // A name that is not found leaves the entry null, which parseAll skips.
        if (const char* data = BinaryData::getNamedResource (name, size))
            docs[(size_t) k] = { data, (size_t) size };
    }
    return docs;
}
} // namespace obrant
