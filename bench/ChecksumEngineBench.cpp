// The two MD5 engines behind Poco's digest interface, fed the way
// ComputeFileChecksum feeds them (8192-byte blocks through a digest output
// stream), over data already in memory: picks the faster engine.
#include <benchmark/benchmark.h>

#include <string>

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/MD5Engine.h>

namespace {

const size_t kDataSize = 64 << 20;
const size_t kBlockSize = 8192;

const std::string& Data() {
  static const std::string data = [] {
    std::string bytes(kDataSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
  }();
  return data;
}

template <class Engine>
void Digest(benchmark::State& state, Engine& engine) {
  const std::string& data = Data();
  for (auto _ : state) {
    Poco::DigestOutputStream digest(engine);
    for (size_t at = 0; at < data.size(); at += kBlockSize) digest.write(data.data() + at, kBlockSize);
    digest.flush();
    benchmark::DoNotOptimize(engine.digest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void PocoMd5Engine(benchmark::State& state) {
  Poco::MD5Engine engine;
  Digest(state, engine);
}

void OpenSslMd5Engine(benchmark::State& state) {
  Poco::Crypto::DigestEngine engine("MD5");
  Digest(state, engine);
}

}  // namespace

BENCHMARK(PocoMd5Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslMd5Engine)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
