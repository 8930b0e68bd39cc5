// One native frame of 2048 bytes sealed and opened through FrameSealer/FrameOpener, against the
// same 2048 bytes sealed and opened with bare OpenSSL calls (contexts keyed once, the IV set per
// block). Ends with the ratio ours / raw of the two throughputs, measured in this run. Built
// over mbedTLS (the router's crypto) it measures the frames alone.
#include <benchmark/benchmark.h>
#ifdef VEXIL_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexil/native/encrypt.h"

namespace {

constexpr std::size_t kPayload = 2048;
constexpr const char* kOurs = "BM_FrameSealOpen";
constexpr const char* kRaw = "BM_RawGCMSealOpen";

vexil::Key BenchKey() {
  vexil::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 1);
  return key;
}

void BM_FrameSealOpen(benchmark::State& state) {
  vexil::FrameSealer sealer(BenchKey());
  vexil::FrameOpener opener(BenchKey());
  vexil::Nonce send{}, receive{};
  std::vector<uint8_t> payload(kPayload, 0x61);
  std::vector<uint8_t> wire(kPayload + vexil::kFrameOverhead);
  for (auto _ : state) {
    uint16_t sealed_len = 0;
    if (sealer.Seal(send, payload, wire.data()) ||
        opener.OpenHeader(receive, wire.data(), sealed_len) ||
        opener.OpenPayload(receive, wire.data() + vexil::kSealedHeaderSize, sealed_len)) {
      state.SkipWithError("frame failed");
      break;
    }
    benchmark::DoNotOptimize(wire.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_FrameSealOpen);

#ifdef VEXIL_BENCH_OPENSSL
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The least a GCM seal-then-open of one block can cost through EVP.
void BM_RawGCMSealOpen(benchmark::State& state) {
  vexil::Key key = BenchKey();
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> enc(EVP_CIPHER_CTX_new()), dec(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(enc.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  EVP_DecryptInit_ex(dec.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  std::vector<uint8_t> payload(kPayload, 0x61), buf(kPayload + 16);
  uint8_t iv[12] = {};
  uint16_t counter = 0;
  for (auto _ : state) {
    ++counter;
    iv[0] = static_cast<uint8_t>(counter);
    iv[1] = static_cast<uint8_t>(counter >> 8);
    int len = 0, fin = 0;
    bool ok = EVP_EncryptInit_ex(enc.get(), nullptr, nullptr, nullptr, iv) == 1 &&
              EVP_EncryptUpdate(enc.get(), buf.data(), &len, payload.data(), kPayload) == 1 &&
              EVP_EncryptFinal_ex(enc.get(), buf.data() + len, &fin) == 1 &&
              EVP_CIPHER_CTX_ctrl(enc.get(), EVP_CTRL_AEAD_GET_TAG, 16, buf.data() + kPayload) == 1 &&
              EVP_DecryptInit_ex(dec.get(), nullptr, nullptr, nullptr, iv) == 1 &&
              EVP_DecryptUpdate(dec.get(), buf.data(), &len, buf.data(), kPayload) == 1 &&
              EVP_CIPHER_CTX_ctrl(dec.get(), EVP_CTRL_AEAD_SET_TAG, 16, buf.data() + kPayload) == 1 &&
              EVP_DecryptFinal_ex(dec.get(), buf.data() + len, &fin) == 1;
    if (!ok) {
      state.SkipWithError("raw GCM failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_RawGCMSealOpen);
#endif

// Console output as usual, keeping each benchmark's bytes per second for the ratio line; with
// --benchmark_repetitions the ratio uses the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.error_occurred || it == run.counters.end()) continue;
      // With repetitions the median aggregate stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[run.run_name.str()] = it->second.value;
      else if (run.run_type == Run::RT_Iteration)
        rates_[run.run_name.str()].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio() {
    double ours = Median(kOurs);
    double raw = Median(kRaw);
    if (ours <= 0 || raw <= 0) return;
    std::printf("ratio %s / %s = %.3f (%.1f MB/s vs %.1f MB/s)\n", kOurs, kRaw, ours / raw,
                ours / 1e6, raw / 1e6);
  }

 private:
  double Median(const std::string& name) {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    auto& v = rates_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> rates_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
