/*
 * Times two XML parsers over the same generated texts, one per shape and size, so their growth
 * with input length can be compared. A registered function picks a shape and hands it to the
 * runner for its parser; the runner builds the text once, parses it on each iteration and reports
 * throughput from the text's UTF-8 size.
 */
#include <benchmark/benchmark.h>
#include "Utils/SafeFileIO.h"
#include "Utils/XmlTreeReader.h"

// Reading settings-sized and hostile XML texts: juce::XmlDocument (what the player used) against
// the linear reader behind safeio::parseXml. Arguments are the text's size in KB.
namespace
{
// A new shape needs its own case in makeText: the switch has no default, so without one the
// runners would time an empty text.
enum class Shape { settings, entityValue, entityText, manyElements };

juce::String makeText (Shape shape, int kb)
{
    const size_t target = (size_t) kb * 1024;
    juce::MemoryOutputStream out;
    switch (shape)
    {
        case Shape::settings:
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
            // Size is checked before each line, so the text passes the target by at most one line
            // plus the closing tag.
            for (int i = 0; out.getDataSize() < target; ++i)
                out << "  <VALUE name=\"key" << i << "\" val=\"a value with &amp; and &quot;quotes&quot; " << i << "\"/>\n";
            out << "</PROPERTIES>\n";
            break;
        case Shape::entityValue:
            out << "<PROPERTIES><VALUE name=\"k\" val=\"";
            // Each pass adds 15 bytes that decode to 3 characters; at 64 KB that makes 4367
            // passes, all inside a single attribute value.
            while (out.getDataSize() < target)
                out << "&amp;&lt;&#x41;";
            out << "\"/></PROPERTIES>";
            break;
        case Shape::entityText:
            // Bare ampersands with no ';' after them (refused, after a search for one each).
            out << "<r>";
            while (out.getDataSize() < target)
                out << "& ";
            out << "</r>";
            break;
        case Shape::manyElements:
            out << "<r>";
            while (out.getDataSize() < target)
                out << "<e/>";
            out << "</r>";
            break;
    }
    return out.toString();
}

// The text is made before the loop, so building it is not timed; freeing the parsed tree is, since
// the temporary dies within the iteration.
void runJuce (benchmark::State& state, Shape shape)
{
    const auto text = makeText (shape, (int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::XmlDocument::parse (text));
    state.SetBytesProcessed ((int64_t) state.iterations() * text.getNumBytesAsUTF8());
}

// Neither result nor error is looked at, so a refused text is timed like an accepted one and its
// full length still counts as processed.
void runSafe (benchmark::State& state, Shape shape)
{
    const auto text = makeText (shape, (int) state.range (0));
    juce::String error;
    for (auto _ : state)
        benchmark::DoNotOptimize (korvo::safeio::parseXml (text, error, 64));
    state.SetBytesProcessed ((int64_t) state.iterations() * text.getNumBytesAsUTF8());
}

void BM_XmlDocumentSettings (benchmark::State& s) { runJuce (s, Shape::settings); }
void BM_SafeParseXmlSettings (benchmark::State& s) { runSafe (s, Shape::settings); }
void BM_XmlDocumentEntityValue (benchmark::State& s) { runJuce (s, Shape::entityValue); }
void BM_SafeParseXmlEntityValue (benchmark::State& s) { runSafe (s, Shape::entityValue); }
void BM_XmlDocumentEntityText (benchmark::State& s) { runJuce (s, Shape::entityText); }
void BM_SafeParseXmlEntityText (benchmark::State& s) { runSafe (s, Shape::entityText); }
void BM_XmlDocumentManyElements (benchmark::State& s) { runJuce (s, Shape::manyElements); }
void BM_SafeParseXmlManyElements (benchmark::State& s) { runSafe (s, Shape::manyElements); }
} // namespace

// The old reader grows with the square of a hostile text's length (bare ampersands: about 3 min
// at 1 MB), so it is run on small texts only.
BENCHMARK (BM_XmlDocumentSettings)->Arg (64)->Arg (1024)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SafeParseXmlSettings)->Arg (64)->Arg (1024)->Arg (16384)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_XmlDocumentEntityValue)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SafeParseXmlEntityValue)->Arg (64)->Arg (1024)->Arg (16384)->Unit (benchmark::kMillisecond);
// Quadratic growth means four times the time per doubling: from 3 minutes at 1 MB, 128 KB takes
// about 3 seconds.
BENCHMARK (BM_XmlDocumentEntityText)->Arg (32)->Arg (64)->Arg (128)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SafeParseXmlEntityText)->Arg (64)->Arg (1024)->Arg (16384)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_XmlDocumentManyElements)->Arg (64)->Arg (1024)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SafeParseXmlManyElements)->Arg (64)->Arg (1024)->Arg (16384)->Unit (benchmark::kMillisecond);
