#include "model/LstmSparsePlan.h"

#include <algorithm>
#include <map>
#include <vector>

namespace obrant::lstm
{
namespace
{
constexpr int units = hiddenSize;

float recurrent (const NetworkView& net, int row, int column)
{
    return net.recurrentWeights[column * gateRows + row];
}

// A unit is live when its hidden value reaches the output: through the dense layer, or through
// a recurrent weight of a live unit's gate.
std::vector<bool> liveUnits (const NetworkView& net)
{
    std::vector<bool> live ((size_t) units);
    for (int u = 0; u < units; ++u)
        live[(size_t) u] = net.denseWeights[u] != 0.0f;

    for (bool grew = true; grew;)
    {
        grew = false;
        for (int u = 0; u < units; ++u)
            if (live[(size_t) u])
                for (int gate = 0; gate < 4; ++gate)
                    for (int j = 0; j < units; ++j)
                        if (! live[(size_t) j] && recurrent (net, gate * units + u, j) != 0.0f)
                            live[(size_t) j] = grew = true;
    }
    return live;
}

struct Term
{
    int index;
    std::vector<float> weights;
};

// The hidden-state terms of one vector of rows, grouped so that each lane still adds its
// columns in ascending order: by column (one broadcast each) or by diagonal (one window of
// hidden values each). Skipped zero products leave every sum exactly as the dense step has it.
std::vector<Term> termsFor (const NetworkView& net, int row0, int width, const std::vector<bool>& live, bool broadcast)
{
    std::map<int, Term> terms;
    const int unit0 = row0 % units;
    for (int k = 0; k < width; ++k)
    {
        if (! live[(size_t) (unit0 + k)])
            continue;
        for (int j = 0; j < units; ++j)
            if (const float w = recurrent (net, row0 + k, j); w != 0.0f)
            {
                const int index = broadcast ? j : j - k;
                auto& term = terms[index];
                term.index = index;
                term.weights.resize ((size_t) width);
                term.weights[(size_t) k] = w;
            }
    }
    std::vector<Term> ordered;
    for (auto& entry : terms)
        ordered.push_back (std::move (entry.second));
    return ordered;
}

// Rough instruction counts of the step's pieces, the same for both layouts of the work.
constexpr int activationCost = 15;
constexpr int termCost = 2;
constexpr int cellCost = 25;
} // namespace

SparsePlan makeSparsePlan (const NetworkView& net, const Kernel& kernel, SparseCost* cost)
{
    SparsePlan plan;
    const int width = kernel.width;
    if (width > SparsePlan::maxWidth || gateRows % width != 0 || units % width != 0)
        return plan;

    kernel.gate (net.bias, plan.constantActivations, gateRows);
    const auto live = liveUnits (net);

    SparseCost estimate;
    estimate.dense = (gateRows / width) * (activationCost + termCost * (units + 1)) + (units / width) * cellCost;

    struct Computed
    {
        int row;
        std::vector<Term> terms;
    };
    std::vector<Computed> windows, broadcasts;
    for (int unit0 = 0; unit0 < units; unit0 += width)
    {
        if (std::none_of (live.begin() + unit0, live.begin() + unit0 + width, [] (bool b) { return b; }))
            continue;
        plan.unitVectors[plan.unitVectorCount++] = (short) unit0;
        estimate.sparse += cellCost;

        for (int gate = 0; gate < 4; ++gate)
        {
            const int row0 = gate * units + unit0;
            bool input = false;
            for (int k = 0; k < width; ++k)
                input = input || (live[(size_t) (unit0 + k)] && net.inputWeights[row0 + k] != 0.0f);

            auto byColumn = termsFor (net, row0, width, live, true);
            auto byWindow = termsFor (net, row0, width, live, false);
            if (! input && byColumn.empty())
                continue; // constant: its activation is already in place

            const bool broadcast = byColumn.size() <= byWindow.size();
            auto& terms = broadcast ? byColumn : byWindow;
            estimate.sparse += activationCost + termCost * ((int) terms.size() + 1);
            (broadcast ? broadcasts : windows).push_back ({ row0, std::move (terms) });
        }
    }

    // A column read by broadcast terms gets a splat copy, so every term is a plain window.
    int splatOf[units];
    std::fill (std::begin (splatOf), std::end (splatOf), -1);
    int termCount = 0;
    for (const auto* group : { &windows, &broadcasts })
        for (const auto& computed : *group)
        {
            plan.gateVectors[plan.gateVectorCount++] = { computed.row, (int) computed.terms.size() };
            for (const auto& term : computed.terms)
            {
                int index = term.index;
                if (group == &broadcasts)
                {
                    if (splatOf[index] < 0)
                    {
                        splatOf[index] = plan.splatCount;
                        plan.splatUnits[plan.splatCount++] = (short) index;
                    }
                    index = units + width + width * splatOf[index];
                }
                plan.termIndex[termCount] = index;
                std::copy (term.weights.begin(), term.weights.end(), plan.termWeights + termCount * width);
                ++termCount;
            }
        }
    estimate.sparse += termCost * plan.splatCount;

    if (cost != nullptr)
        *cost = estimate;
    plan.kernel = &kernel;
    return plan;
}
} // namespace obrant::lstm
