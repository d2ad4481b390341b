/*
 * Turns a node graph document into a self-contained record on the message thread and runs that
 * record block by block on the audio thread. setGraphFromJson sorts the nodes, checks the memory
 * they need, prepares buffers and states, then publishes the record. process picks it up through
 * adopt, cuts the block into chunks for runChunk and blends the result with the dry block while a
 * switch is fading. The node states link the two sides: a node that keeps its id and type normally
 * keeps its state object across loads, so its sound carries on through an edit. prepare sizes
 * memory for the device before blocks run.
 */
#include "DSP/ZavivDSPProcessor.h"
#include "DSP/FiniteSamples.h"
#include "DSP/NodeGraph/NodeCatalogue.h"
#include "DSP/NodeGraph/NodeFamilies.h"
#include "DSP/NodeGraph/NodeGraphJson.h"
#include "Utils/LogLine.h"

#include <cmath>
#include <new>

using namespace ZavivNodes;

namespace
{
// Length of the on and off crossfade: 441 samples at 44100 Hz, 480 at 48000 Hz.
constexpr double fadeSeconds = 0.01;
} // namespace

ZavivDSPProcessor::ZavivDSPProcessor()
{
    // process takes its chunk length from these sizes as well. If they were left empty the chunk
    // would be zero and its loop would not advance, so they are filled even before prepare has
    // run.
    silence.assign ((size_t) maximumBlockSize, 0.0f);
    for (auto& d : dry)
        d.assign (silence.size(), 0.0f);
}

ZavivDSPProcessor::~ZavivDSPProcessor() = default;

//==============================================================================
bool ZavivDSPProcessor::topologicalSort (const ZavivGraph& g, std::vector<int>& order) const
{
    // Repeatedly takes a node with no unprocessed inputs and releases its successors. The result
    // lists indices into g.nodes, with a source ahead of whatever reads it, which lets runChunk
    // compute the graph in one pass.
    const int n = (int) g.nodes.size();
    order.clear();
    if (n == 0)
        return true;

    std::map<juce::String, int> indexById;
    // Should two nodes share an id, the later index replaces the earlier one here.
    for (int i = 0; i < n; ++i)
        indexById[g.nodes[(size_t) i].id] = i;

    std::vector<std::vector<int>> successors ((size_t) n);
    std::vector<int> inDegree ((size_t) n, 0);
    for (auto& c : g.connections)
    {
        const auto from = indexById.find (c.fromNode);
        const auto to = indexById.find (c.toNode);
        // A connection that names an unknown node puts no constraint on the order.
        if (from == indexById.end() || to == indexById.end())
            continue;
        // Two parallel connections between the same nodes are entered twice and counted twice, so
        // the counter still reaches zero when the source is taken.
        successors[(size_t) from->second].push_back (to->second);
        ++inDegree[(size_t) to->second];
    }

    std::vector<int> ready;
    for (int i = 0; i < n; ++i)
        if (inDegree[(size_t) i] == 0)
            ready.push_back (i);

    order.reserve ((size_t) n);
    while (! ready.empty())
    {
        // Taking from the back makes the order depth-first, not document order: three unconnected
        // nodes come out as 2, 1, 0. Code that needs the document position must go through order.
        const int u = ready.back();
        ready.pop_back();
        order.push_back (u);
        for (int v : successors[(size_t) u])
        {
            if (inDegree[(size_t) v] == 0)
                continue;
            if (--inDegree[(size_t) v] == 0)
                ready.push_back (v);
        }
    }
    // Nodes on a cycle, and those fed by one, keep a count above zero and are left out. A short
    // list therefore means a cycle, and order is then incomplete.
    return (int) order.size() == n;
}

void ZavivDSPProcessor::findInputBuffer (const ZavivGraph&, const juce::String& nodeId, int port, const std::vector<int>&,
                                         const std::vector<PortPointers>& pointers, const float*& left,
                                         const float*& right) const
{
    // Both pointers stay null when nothing is connected to the port, which callers treat as
    // silence. The lookup goes through the active record, so the pointers passed in must be that
    // record's.
    left = right = nullptr;
    if (active == nullptr)
        return;
    const auto src = active->inputSources.find (nodeId);
    if (src == active->inputSources.end())
        return;
    // Ports are folded to two: anything above 0 is the second port, the rest the first.
    const auto& source = src->second[port > 0 ? 1 : 0];
    if (source.first.isEmpty())
        return;
    const auto pos = active->orderIndexById.find (source.first);
    if (pos == active->orderIndexById.end() || pos->second < 0 || (size_t) pos->second >= pointers.size())
        return;
    const int s = source.second > 0 ? 1 : 0;
    // The pointers lead straight into the source node's output buffers, without a copy. They hold
    // this chunk's samples because the source comes earlier in the order.
    left = pointers[(size_t) pos->second][(size_t) s][0];
    right = pointers[(size_t) pos->second][(size_t) s][1];
}

//==============================================================================
juce::var ZavivDSPProcessor::customCodeErrors() const
{
    auto errors = juce::var (new juce::DynamicObject());
    const auto g = graph.load();
    if (g == nullptr)
        return errors;
    for (const auto& node : g->nodes)
    {
        if (node.type != "customNode")
            continue;
        // A program that failed to compile is still stored, with its error text, so the reason can
        // be read here without compiling again.
        const auto found = compiledPrograms.find (node.id);
        if (found != compiledPrograms.end() && found->second != nullptr && ! found->second->valid)
            errors.getDynamicObject()->setProperty (node.id, found->second->error);
    }
    return errors;
}

// Works on local copies until the commit near the end. A refusal or a failed allocation before
// that point just drops the copies, so new steps that can fail belong above the commit.
juce::Result ZavivDSPProcessor::setGraphFromJson (const juce::var& document)
{
    auto refuse = [] (const juce::String& reason)
    {
        korvo::logLine ("[NodeGraph] graph refused: " + reason);
        return juce::Result::fail (reason);
    };

    try
    {
        auto newGraph = std::make_shared<ZavivGraph>();
        juce::var newGroups;
        juce::String error;
        if (! readGraphDocument (document, *newGraph, newGroups, error))
            return refuse (error);

        auto record = std::make_unique<PendingGraphData>();
        // Run order is settled first because the per-node arrays of the record are indexed by
        // position in it.
        if (! topologicalSort (*newGraph, record->order))
            return refuse ("the graph's connections form a cycle");

        const auto& nodes = newGraph->nodes;
        const size_t count = record->order.size();
        const int block = std::max (maximumBlockSize, 1);

        // Everything this load would allocate, checked before any of it is.
        size_t bytes = count * 4 * (size_t) block * sizeof (float);
        // The base is four float buffers per node, two ports by two channels: 100 nodes at 512
        // samples take 819,200 bytes before any node state is added.
        for (auto& node : nodes)
        {
            const auto kept = nodeStates.find (node.id);
            if (kept == nodeStates.end() || kept->second.first != node.type || kept->second.second == nullptr)
                bytes += estimatePreparedBytes (node, sampleRate, block);
        }
        if (bytes > maxGraphBytes)
            return refuse ("the graph needs " + juce::String ((juce::int64) (bytes >> 20)) + " MB, at most "
                           + juce::String ((juce::int64) (maxGraphBytes >> 20)) + " MB");

        // The record and the graph member share this one object. Changes to its nodes, such as
        // clearing manualTrigger below, must be finished before it is published.
        record->graph = newGraph;
        record->bufferSize = block;
        record->buffers.resize (count);
        for (auto& port : record->buffers)
            for (auto& channel : port)
                for (auto& b : channel)
                    b.assign ((size_t) block, 0.0f);
        // Left null here, since runChunk fills the pointers in at the start of each chunk.
        record->outputPointers.assign (count, PortPointers {});
        record->states.resize (count);
        record->splitOutputs.assign (count, { false, false });

        // New bookkeeping is built aside and swapped in only once the record is complete.
        auto newStates = nodeStates;
        // Copying the maps copies pointers, not the states or programs behind them. The running
        // graph still uses those objects, so the loop below replaces entries and does not prepare
        // a live state again.
        auto newCode = compiledCode;
        auto newCompiled = compiledPrograms;
        std::vector<std::shared_ptr<NodeDSPState>> toArm;

        for (size_t p = 0; p < count; ++p)
        {
            // p is the position in run order, while order[p] is the place in the document. States,
            // buffers and programs go by p; the level meters go by document place.
            auto& node = newGraph->nodes[(size_t) record->order[p]];
            auto& entry = newStates[node.id];
            bool fresh = false;
            // An id reused for another type gets a new state, because what the old type left in
            // its memory means nothing to the new one.
            if (entry.second == nullptr || entry.first != node.type)
            {
                entry.first = node.type;
                entry.second = std::make_shared<NodeDSPState>();
                prepareNewState (node, *entry.second, sampleRate, block);
                fresh = true;
            }
            else if (entry.second->delayPrepared
                     && (entry.second->preparedSampleRate != sampleRate
                         || entry.second->delayLineL.capacity() < delayCapacityFor (node, sampleRate)))
            {
                // A longer delay needs longer lines; the live ones cannot grow under the
                // audio thread, so the node starts over with lines sized here.
                entry.second = std::make_shared<NodeDSPState>();
                prepareNewState (node, *entry.second, sampleRate, block);
                fresh = true;
            }
            // The outgoing record may hold the same state. This shared ownership lets a delay keep
            // its contents when only a setting changes, and frees a dropped state no earlier than
            // the last record using it.
            record->states[p] = entry.second;

            if (node.manualTrigger)
            {
                // Arming waits for the commit: a state may already be in use, and a load refused
                // further down must not fire it. Clearing the flag keeps the trigger out of the
                // stored graph, so saving and loading it again does not repeat it.
                toArm.push_back (entry.second);
                node.manualTrigger = false;
            }

            if (node.type == "customNode")
            {
                auto& text = newCode[node.id];
                auto& program = newCompiled[node.id];
                // Unchanged code keeps its compiled program. A changed text gets a new program
                // object, as the audio thread may still be running the old one.
                if (fresh || text != node.code || program == nullptr)
                {
                    program = compileCustomProgram (node.code);
                    text = node.code;
                }
                // Every record carries its custom nodes' programs, so a record dropped unadopted
                // cannot leave a node without the program it compiled.
                record->newProgramTexts[(int) p] = { node.code, program->error };
                record->newPrograms[(int) p] = program;
            }

            if (node.type == "inputNode") record->hasInputNode = true;
            if (node.type == "outputNode") record->hasOutputNode = true;
            if (const auto* info = findNodeType (node.type))
            {
                // The flags gather over the whole graph: one generator is enough to switch off the
                // silence gate in process, and one tail node is enough to keep it open for a
                // while.
                record->hasGeneratorNode |= (info->flags & Generator) != 0;
                record->hasTailNode |= (info->flags & Tail) != 0;
                if ((info->flags & SplitOutputs) != 0)
                    record->splitOutputs[p] = { true, true };
            }
        }

        // Forgets nodes that are gone from the document. A removed state lives on while the
        // outgoing record still refers to it.
        for (auto it = newStates.begin(); it != newStates.end();)
        {
            const bool present = std::any_of (nodes.begin(), nodes.end(), [&] (auto& nd) { return nd.id == it->first; });
            if (! present)
            {
                newCode.erase (it->first);
                newCompiled.erase (it->first);
                it = newStates.erase (it);
            }
            else
                ++it;
        }

        for (auto& c : newGraph->connections)
        {
            // Both ports start with an empty id, which findInputBuffer reads as not connected.
            auto [it, inserted] = record->inputSources.try_emplace (c.toNode);
            if (inserted)
                it->second = { InputSource { {}, -1 }, InputSource { {}, -1 } };
            // A port has one source: with two connections into the same port, the later one in the
            // document replaces the earlier. Signals are not summed here.
            it->second[c.toPort < 1 ? 0 : 1] = { c.fromNode, c.fromPort };
        }
        // Maps an id to its run position, the index findInputBuffer needs for the pointer array.
        for (size_t p = 0; p < count; ++p)
            if ((size_t) record->order[p] < nodes.size())
                record->orderIndexById[nodes[(size_t) record->order[p]].id] = (int) p;

        // Commit: nothing below allocates except the publish's parking, which cannot fail.
        {
            const std::lock_guard<std::mutex> l (groupsMutex);
            groups = newGroups;
        }
        graph.store (newGraph);
        nodeStates.swap (newStates);
        compiledCode.swap (newCode);
        compiledPrograms.swap (newCompiled);
        // Triggers are armed before the record is published, so the first block of the new graph
        // finds them set.
        for (auto& s : toArm)
            s->manualTriggerPending.store (true);
        // Meter and scope slots go by document position, which may now belong to a different node,
        // so old readings are wiped before the new count is set.
        clearLevels();
        nodeLevelCount.store ((int) std::min<size_t> (nodes.size(), (size_t) maxMeteredNodes));
        // Publishing comes last because from here on the audio thread may adopt the record and
        // swap strings and programs out of it.
        handover.publish (std::move (record));
        return juce::Result::ok();
    }
    catch (const std::bad_alloc&)
    {
        return refuse ("out of memory while building the graph");
    }
}

void ZavivDSPProcessor::silenceLevels() noexcept
{
    // A block in which no node runs: the meters fall to silence instead of freezing, so a graph
    // switched off or resting on silent input does not look as if it still carried sound.
    const int count = std::min (nodeLevelCount.load (std::memory_order_relaxed), maxMeteredNodes);
    for (int i = 0; i < count; ++i)
        if (nodeLevels[(size_t) i].load (std::memory_order_relaxed) != 0.0f)
            nodeLevels[(size_t) i].store (0.0f, std::memory_order_relaxed);
}

void ZavivDSPProcessor::clearLevels() noexcept
{
    for (auto& l : nodeLevels)
        l.store (0.0f, std::memory_order_relaxed);
    for (auto& s : scopeSlots)
    {
        // The ready flag drops before the contents are cleared, the reverse of meterNode, which
        // raises it after writing them.
        s.ready.store (false);
        s.nodeIndex.store (-1);
        s.sampleCount.store (0);
    }
}

juce::var ZavivDSPProcessor::toJson() const
{
    // Holding the shared pointer keeps this graph alive while it is written, even if a load
    // replaces it. It is the last accepted graph, which the audio thread may not have adopted yet.
    const auto g = graph.load();
    auto* o = new juce::DynamicObject();
    juce::Array<juce::var> nodes, connections;
    if (g != nullptr)
    {
        for (auto& n : g->nodes)
            nodes.add (writeNode (n));
        for (auto& c : g->connections)
            connections.add (writeConnection (c));
    }
    o->setProperty ("nodes", nodes);
    o->setProperty ("connections", connections);
    if (g != nullptr)
    {
        const std::lock_guard<std::mutex> l (groupsMutex);
        // Groups appear only when a graph is loaded, and as an empty array when the document had
        // none.
        o->setProperty ("groups", groups.isArray() ? groups : juce::var (juce::Array<juce::var>()));
    }
    return juce::var (o);
}

std::vector<DspParamDescriptor> ZavivDSPProcessor::describeParameters()
{
    // The graph has no fixed parameters: its whole state is the graph document.
    return {};
}

juce::StringArray ZavivDSPProcessor::getPresetNames() { return {}; }

//==============================================================================
void ZavivDSPProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Must be read before sampleRate is overwritten on the next line.
    const bool rateChanged = spec.sampleRate != sampleRate;
    sampleRate = spec.sampleRate;
    maximumBlockSize = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    silence.assign ((size_t) std::max (maximumBlockSize, 64), 0.0f);
    for (auto& d : dry)
        d.assign (silence.size(), 0.0f);
    // Makes the next block count as the start of a stream: process then clears the nodes and, if
    // switched on, starts at full wet gain without a fade.
    running = false;
    blockSeen = false;
    wetGain = 0.0f;
    // At least one sample, because the fade steps divide by this length.
    fadeLength = std::max (1, (int) std::lround (sampleRate * fadeSeconds));

    // The device is stopped: memory that depends on the rate or the block size is resized
    // here, never in a block. A graph loaded before the device started is adopted here, with
    // its compiled programs, as a block would adopt it.
    adopt();
    auto* record = active;
    if (const auto g = graph.load())
        for (const auto& node : g->nodes)
        {
            const auto it = nodeStates.find (node.id);
            if (it == nodeStates.end() || it->second.second == nullptr || it->second.first != node.type)
                continue;
            auto& state = *it->second.second;
            const bool needsLines = state.delayPrepared && (state.preparedSampleRate != sampleRate
                                                            || state.delayLineL.capacity() < delayCapacityFor (node, sampleRate));
            // These processors hold memory that depends on the block size as well as the rate. A
            // capacity of 512 is prepared again for blocks of 1024, but kept for blocks of 256.
            const bool framework = state.reverbPrepared || state.phaserPrepared || state.noiseGatePrepared
                                   || state.pannerPrepared || state.dryWetMixerPrepared;
            const bool needsFramework = framework && (state.preparedSampleRate != sampleRate
                                                      || state.juceBlockCapacity < maximumBlockSize);
            const bool reserved = node.type == "karplusStrong" || node.type == "flanger" || node.type == "vocalChorus"
                                  || node.type == "runningAverage" || node.type == "combFilter";
            // Preparing a state in place is possible here because no block runs. setGraphFromJson
            // has to replace the state instead.
            if (needsLines || needsFramework || (reserved && rateChanged))
                prepareNewState (node, state, sampleRate, maximumBlockSize);
        }
    if (rateChanged)
        for (auto& e : nodeStates)
            if (e.second.second != nullptr)
                e.second.second->coefficientsDirty = true;

    // Buffers grow and do not shrink: a record built for 1024 samples serves a 512-sample device
    // as it is.
    if (record != nullptr && record->bufferSize < maximumBlockSize)
    {
        for (auto& port : record->buffers)
            for (auto& channel : port)
                for (auto& b : channel)
                    b.assign ((size_t) maximumBlockSize, 0.0f);
        record->bufferSize = maximumBlockSize;
    }
    tailSamplesLeft = 0;
}

void ZavivDSPProcessor::reset()
{
    // A pending bridge request is dropped because the reset happens right now; otherwise the next
    // running block would clear the nodes a second time.
    resetRequested.store (false);
    resetActive();
}

void ZavivDSPProcessor::resetActive (bool keepTriggers) noexcept
{
    tailSamplesLeft = 0;
    if (active == nullptr)
        return;
    for (auto& port : active->buffers)
        for (auto& channel : port)
            for (auto& b : channel)
                std::fill (b.begin(), b.end(), 0.0f);
    for (auto& s : active->states)
        if (s != nullptr)
        {
            // The trigger is noted first and set again afterwards, so that clearing the run state
            // does not swallow a start the user has asked for.
            const bool trigger = keepTriggers && s->manualTriggerPending.load();
            s->resetRunState();
            if (trigger)
                s->manualTriggerPending.store (true);
        }
}

void ZavivDSPProcessor::notRunByStage() noexcept
{
    // Off or passed over (bit-perfect): either way what the nodes hold is stale now.
    running = false;
    wetGain = 0.0f;
    // Blocks have been going out dry, so a later switch-on must fade in from them and not count as
    // the start of the stream.
    blockSeen = true;
    silenceLevels();
}

void ZavivDSPProcessor::advanceFade (float target, int samples) noexcept
{
    // Moves the fade on for a block the graph did not process. No mixing is needed, since the
    // block is dry either way. With a fade of 441 samples, blocks of 128 add 0.29 each and reach 1
    // at the fourth.
    const float step = (float) samples / (float) fadeLength;
    wetGain = target > wetGain ? std::min (target, wetGain + step) : std::max (target, wetGain - step);
    if (target == 0.0f && wetGain <= 0.0f)
        running = false; // faded out: the next switch-on starts from silence
}

void ZavivDSPProcessor::adopt() noexcept
{
    auto* next = handover.acquire();
    // An unchanged pointer has to stop here: a second pass through the swaps below would put the
    // previous programs back into the states.
    if (next == active)
        return;
    active = next;
    if (active == nullptr)
        return;
    for (auto& [p, program] : active->newPrograms)
    {
        // The key is a run position, the same index as in states and order.
        if (p < 0 || (size_t) p >= active->states.size() || (size_t) p >= active->order.size())
            continue;
        auto& state = active->states[(size_t) p];
        if (state == nullptr || (size_t) active->order[(size_t) p] >= active->graph->nodes.size())
            continue;
        // Swaps: what the state held leaves with this record and is freed off the audio thread.
        state->program.swap (program);
        state->programMissing = false;
        const auto texts = active->newProgramTexts.find (p);
        if (texts == active->newProgramTexts.end())
            continue;
        // Swapping strings exchanges their pointers, so no text is allocated or freed on the audio
        // thread.
        state->programCode.swapWith (texts->second.first);
        if (state->program != nullptr)
            state->programError.swapWith (texts->second.second);
    }
}

void ZavivDSPProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    const bool on = ! bypassed.load (std::memory_order_acquire);
    const bool streamStarts = ! blockSeen;
    blockSeen = true;
    // Off and fully faded: the block is left as it came. A switch-off during sound does not stop
    // here, because running stays true until the fade has ended.
    if (! on && ! running)
    {
        wetGain = 0.0f;
        silenceLevels();
        return;
    }

    // A graph loaded while switched off waits for the switch, also through a fade-out.
    if (on)
        adopt();
    if (! running)
    {
        // Switched on: what the nodes held when the effect went off (delay memories, tails)
        // must not sound now. A trigger armed by a load meanwhile still fires. Right after the
        // device starts there is no earlier sound to fade from.
        resetActive (true);
        running = true;
        wetGain = streamStarts ? 1.0f : 0.0f;
    }
    // Reading and clearing in one step means a request that arrives later is kept for the next
    // block. This reset, unlike the one above, also drops armed triggers.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        resetActive();

    const float target = on ? 1.0f : 0.0f;
    auto& block = context.getOutputBlock();
    const int total = (int) block.getNumSamples();
    const auto channels = block.getNumChannels();
    auto* rec = active;
    // Without both an input and an output node the block passes unchanged, but the fade still
    // advances so that a switch-off can finish.
    if (rec == nullptr || rec->order.empty() || total <= 0 || channels == 0 || ! rec->hasInputNode || ! rec->hasOutputNode
        || rec->buffers.size() < rec->order.size() || rec->states.size() < rec->order.size()
        || rec->outputPointers.size() < rec->order.size() || rec->bufferSize <= 0)
    {
        advanceFade (target, std::max (total, 0));
        return;
    }

    float* left = block.getChannelPointer (0);
    float* right = channels > 1 ? block.getChannelPointer (1) : nullptr;

    // Silence gate: a graph without sources sleeps on silent input, unless a tail still sounds.
    if (! rec->hasGeneratorNode)
    {
        bool silent = true;
        // Stops at the first sample that is not exactly zero; even very faint noise counts as
        // sound.
        for (int i = 0; i < total && silent; ++i)
            silent = left[i] == 0.0f && (right == nullptr || right[i] == 0.0f);
        if (silent)
        {
            // The remaining tail is tested before it is reduced. At 48000 Hz the five seconds are
            // 240,000 samples, so 469 silent blocks of 512 still run before the graph rests.
            if (! rec->hasTailNode || tailSamplesLeft <= 0)
            {
                advanceFade (target, total); // the block passes unchanged: dry at any fade
                silenceLevels();
                return;
            }
            tailSamplesLeft -= total;
        }
        else
            tailSamplesLeft = (int) (5.0 * sampleRate);
    }

    // The host block may be longer than the buffers: with 512-sample buffers, a block of 1200 runs
    // as 512, 512 and 176. Node state carries over from chunk to chunk.
    const int chunk = std::min ({ rec->bufferSize, (int) silence.size(), (int) dry[0].size(), (int) dry[1].size() });
    for (int offset = 0; offset < total; offset += chunk)
    {
        const int n = std::min (chunk, total - offset);
        float* l = left + offset;
        float* r = right != nullptr ? right + offset : nullptr;
        const bool fading = wetGain != target;
        if (fading)
        {
            // The graph writes over its own input, so the dry signal has to be saved before
            // runChunk.
            std::copy (l, l + n, dry[0].data());
            if (r != nullptr)
                std::copy (r, r + n, dry[1].data());
        }

        bool finite = runChunk (l, r != nullptr ? r : l, l, r, n);
        // The output is checked as well as the nodes, since adding up several finite signals can
        // still overflow.
        finite = finite && allFiniteSamples (l, n) && (r == nullptr || allFiniteSamples (r, n));
        if (! finite)
        {
            // Nothing non-finite reaches the device, and no node keeps it in its memory.
            std::fill (l, l + n, 0.0f);
            if (r != nullptr)
                std::fill (r, r + n, 0.0f);
            // Armed triggers survive, so a start requested just before the bad chunk is not lost.
            resetActive (true);
        }

        if (fading)
        {
            const float step = 1.0f / (float) fadeLength;
            for (int i = 0; i < n; ++i)
            {
                // The gain moves once per sample and serves both channels, which keeps the stereo
                // image steady. Clamping lands it exactly on 0 or 1, which the comparison with
                // target relies on.
                wetGain = on ? std::min (1.0f, wetGain + step) : std::max (0.0f, wetGain - step);
                // At a gain of 0.25, a dry sample of 0.8 and a graph sample of 0.4 give 0.8 + 0.25
                // * (0.4 - 0.8) = 0.7.
                l[i] = dry[0][(size_t) i] + wetGain * (l[i] - dry[0][(size_t) i]);
                if (r != nullptr)
                    r[i] = dry[1][(size_t) i] + wetGain * (r[i] - dry[1][(size_t) i]);
            }
        }
    }
    if (! on && wetGain <= 0.0f)
        running = false;
}

bool ZavivDSPProcessor::runChunk (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    bool finite = true;
    auto& rec = *active;
    const auto& nodes = rec.graph->nodes;
    const size_t count = rec.order.size();

    // Pointers are set anew for each chunk, so they stay right after prepare has resized the
    // buffers.
    for (size_t p = 0; p < count; ++p)
        for (int port = 0; port < 2; ++port)
        {
            auto& ptr = rec.outputPointers[p][(size_t) port];
            ptr[0] = rec.buffers[p][(size_t) port][0].data();
            // A split port carries one signal, and both channel pointers lead to the same buffer.
            // The pointer comparisons below rely on this: without them the right channel would
            // overwrite the left.
            ptr[1] = rec.splitOutputs[p][(size_t) port] ? ptr[0] : rec.buffers[p][(size_t) port][1].data();
        }

    auto copyOrClear = [n] (float* dst, const float* src)
    {
        if (src != nullptr)
            std::copy (src, src + n, dst);
        else
            std::fill (dst, dst + n, 0.0f);
    };

    for (size_t p = 0; p < count; ++p)
    {
        const int index = rec.order[p];
        const auto& node = nodes[(size_t) index];
        auto& out = rec.outputPointers[p];

        // Output nodes are mixed after this loop, once the signals they read are complete.
        if (node.type == "outputNode")
            continue;
        if (node.type == "inputNode")
        {
            copyOrClear (out[0][0], inL);
            if (out[0][1] != out[0][0])
                copyOrClear (out[0][1], inR);
            continue;
        }

        const float *aL, *aR, *bL, *bR;
        findInputBuffer (*rec.graph, node.id, 0, rec.order, rec.outputPointers, aL, aR);
        findInputBuffer (*rec.graph, node.id, 1, rec.order, rec.outputPointers, bL, bR);

        if (node.bypassed)
        {
            // A bypassed node passes input port 0 to output port 0 and port 1 to port 1; an
            // unconnected input gives silence.
            for (int port = 0; port < 2; ++port)
            {
                const float* l = port == 0 ? aL : bL;
                const float* r = port == 0 ? aR : bR;
                copyOrClear (out[(size_t) port][0], l);
                if (out[(size_t) port][1] != out[(size_t) port][0])
                    copyOrClear (out[(size_t) port][1], r != nullptr ? r : l);
            }
            meterNode (index, node, out[0][0], out[0][1], n);
            continue;
        }

        processNode (node, *rec.states[p], aL, aR, bL, bR, out[0][0], out[0][1], out[1][0], out[1][1], n);
        meterNode (index, node, out[0][0], out[0][1], n);
        // Also what the output does not hear (a branch, a masked value): a node left holding
        // NaN would stay broken after its cause is gone.
        for (int port = 0; port < 2; ++port)
            finite = finite && allFiniteSamples (out[(size_t) port][0], n) && allFiniteSamples (out[(size_t) port][1], n);
    }

    // Cleared only after the nodes have run, because process passes the same memory as input and
    // output.
    std::fill (outL, outL + n, 0.0f);
    if (outR != nullptr)
        std::fill (outR, outR + n, 0.0f);
    // Several output nodes add up, and one without a connection contributes nothing.
    for (size_t p = 0; p < count; ++p)
    {
        const auto& node = nodes[(size_t) rec.order[p]];
        if (node.type != "outputNode")
            continue;
        const float *aL, *aR;
        findInputBuffer (*rec.graph, node.id, 0, rec.order, rec.outputPointers, aL, aR);
        if (aL == nullptr)
            continue;
        if (node.enableL)
            juce::FloatVectorOperations::add (outL, aL, n);
        // On a mono block there is no right output, and the right side is dropped instead of
        // folded into the left.
        if (node.enableR && outR != nullptr)
            juce::FloatVectorOperations::add (outR, aR != nullptr ? aR : aL, n);
    }
    return finite;
}

void ZavivDSPProcessor::meterNode (int index, const ZavivGraphNode& node, const float* yl, const float* yr, int n) noexcept
{
    // Nodes past the meter limit still play but show no level.
    if (index < nodeLevelCount.load (std::memory_order_relaxed) && index < maxMeteredNodes)
    {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            // The level is taken from the mono mix, so two channels in opposite phase read as
            // silence.
            const float m = 0.5f * (yl[i] + yr[i]);
            sum += m * m;
        }
        const auto level = std::sqrt (sum / (float) n);
        auto& slot = nodeLevels[(size_t) index];
        const float old = slot.load (std::memory_order_relaxed);
        // Rises at once and falls by a fifth of the gap per chunk: after a level of 1.0, silence
        // gives 0.8, 0.64 and so on, reaching zero at the 35th chunk.
        float next = level > old ? level : 0.8f * old + 0.2f * level;
        // Written as a negated comparison so that NaN, which fails any comparison, also ends up as
        // zero.
        if (! (next >= 0.0005f))
            next = 0.0f;
        slot.store (next, std::memory_order_relaxed);
    }

    if (node.type != "oscilloscope")
        return;
    for (auto& s : scopeSlots)
    {
        // Takes the first slot that is free or already belongs to this node. When other nodes hold
        // all of them, this scope's samples are not recorded.
        if (s.ready.load() && s.nodeIndex.load() != index)
            continue;
        // Thins a long chunk to at most 128 points: 512 samples use every fourth one. A chunk of
        // 300 steps by 2 and stops after the first 256 samples.
        const int step = n >= 256 ? n / 128 : 1;
        int count = 0;
        for (int i = 0; i < n && count < 128; i += step)
            s.samples[(size_t) count++].store (yl[i], std::memory_order_relaxed);
        // Index and count are stored before ready, so a reader that sees ready set also finds them
        // filled in.
        s.nodeIndex.store (index);
        s.sampleCount.store (count);
        s.ready.store (true);
        return;
    }
}
