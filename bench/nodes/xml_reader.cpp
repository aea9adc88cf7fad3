// The node file reader against libexpat on the same generated 4 MiB node
// file, in the same run. Goals: faster than expat; peak memory at most 4x
// the file. Peak memory is what the reader's tree holds (its arena's
// chunks, the only heap the reader takes) and, for expat, what its own
// allocation functions hand out. first_ms is the first parse of the
// process.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "nodes/node.h"
#include "nodes/node_files.h"
#include "nodes/xml_reader.h"
#include "platform/memory.h"

namespace {

// 64 organisations of 64 bots, each bot with settings as attributes and as
// <set> children, a comment and a nested tool: about 4 MiB.
const std::string& NodeFile() {
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated crew -->\n";
    out += "<instance type=\"orchestration\" name=\"crew\" forum=\"forum\" sync=\"tasksync\">\n";
    for (int o = 0; o < 64; ++o) {
      out += "  <instance type=\"org\" name=\"org-" + std::to_string(o) + "\" role=\"reviewer\">\n";
      for (int b = 0; b < 64; ++b) {
        std::string id = std::to_string(o) + "-" + std::to_string(b);
        out += "    <instance type=\"bot\" name=\"bot-" + id + "\" flags=\"worker,singleton\" adapter_type=\"claude\">\n";
        out += "      <!-- seat " + id + " of the crew &amp; its tools: build, lint and deploy, in that order -->\n";
        out += "      <set key=\"bot_id\" value=\"id-" + id + "\"/>\n";
        out += "      <set key=\"context_id\" value=\"ctx-" + id + "\"/>\n";
        out += "      <set key=\"config_target\" value=\"/home/user/projects/marrowin/crew/" + id +
               "/settings/worker-config.json?profile=default&amp;mode=review\"/>\n";
        out += "      <set key=\"flags\" value=\"orchestrator\"/>\n";
        out += "      <instance type=\"tool\" name=\"make-" + id +
               "\" command=\"make -C build &amp;&amp; ctest --output-on-failure -j8 &gt; log.txt\"/>\n";
        out += "      <instance type=\"tool\" name=\"lint-" + id + "\" command=\"clang-tidy -p build src/*.cpp\"/>\n";
        out += "      <instance type=\"tool\" name=\"deploy-" + id +
               "\" command=\"rsync -a --delete build/out/ deploy@staging.example:/srv/crew/" + id +
               "/ &amp;&amp; ssh deploy@staging.example systemctl restart crew-" + id + ".service\"/>\n";
        out += "      <!-- the deploy tool restarts the seat's service; keep it last so that the seat's own tools run "
               "first -->\n";
        out += "    </instance>\n";
      }
      out += "  </instance>\n";
    }
    out += "</instance>\n";
    return out;
  }();
  return text;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_Reader(benchmark::State& state) {
  const std::string& text = NodeFile();
  static double firstMs = [&] {
    auto start = std::chrono::steady_clock::now();
    FreeXml(ParseXml(text.data(), text.size()));
    return Milliseconds(std::chrono::steady_clock::now() - start);
  }();
  size_t peak = 0;
  for (auto _ : state) {
    XmlElement* root = ParseXml(text.data(), text.size());
    peak = std::max(peak, XmlTreeBytes(root));
    FreeXml(root);
  }
  state.counters["first_ms"] = firstMs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_ReaderAndBuilder(benchmark::State& state) {
  const std::string& text = NodeFile();
  int kids = 0;
  for (auto _ : state) {
    XmlElement* root = ParseXml(text.data(), text.size());
    Node* node = BuildNodeFromXml(root, 0, 0);
    FreeXml(root);
    kids = node->childCount;
    FreeNode(node);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["kids"] = kids;
}

// expat's memory, counted through its allocation functions.
size_t gExpatInUse = 0;
size_t gExpatPeak = 0;

void* CountedMalloc(size_t n) {
  auto* block = static_cast<size_t*>(std::malloc(n + sizeof(size_t)));
  if (block == nullptr) return nullptr;
  *block = n;
  gExpatInUse += n;
  if (gExpatInUse > gExpatPeak) gExpatPeak = gExpatInUse;
  return block + 1;
}
void CountedFree(void* p) {
  if (p == nullptr) return;
  size_t* block = static_cast<size_t*>(p) - 1;
  gExpatInUse -= *block;
  std::free(block);
}
void* CountedRealloc(void* p, size_t n) {
  if (p == nullptr) return CountedMalloc(n);
  size_t* block = static_cast<size_t*>(p) - 1;
  size_t old = *block;
  auto* grown = static_cast<size_t*>(std::realloc(block, n + sizeof(size_t)));
  if (grown == nullptr) return nullptr;
  *grown = n;
  gExpatInUse = gExpatInUse - old + n;
  if (gExpatInUse > gExpatPeak) gExpatPeak = gExpatInUse;
  return grown + 1;
}

// One expat parse of the text with a start-element handler that counts.
bool ExpatParse(const std::string& text, long& elements) {
  const XML_Memory_Handling_Suite memory = {CountedMalloc, CountedRealloc, CountedFree};
  XML_Parser parser = XML_ParserCreate_MM(nullptr, &memory, nullptr);
  XML_SetUserData(parser, &elements);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(data); });
  bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

void BM_Expat(benchmark::State& state) {
  const std::string& text = NodeFile();
  long elements = 0;
  static double firstMs = [&] {
    auto start = std::chrono::steady_clock::now();
    ExpatParse(text, elements);
    return Milliseconds(std::chrono::steady_clock::now() - start);
  }();
  for (auto _ : state)
    if (!ExpatParse(text, elements)) state.SkipWithError("expat");
  state.counters["first_ms"] = firstMs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_x_file"] = static_cast<double>(gExpatPeak) / static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderAndBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);
// The allocator as the resident sets it up: large blocks come from and go
// back to the system, so every big parse takes fresh pages.
int main(int argc, char** argv) {
  platform::ReturnLargeBlocksToSystem();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
