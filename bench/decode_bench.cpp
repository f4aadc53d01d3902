// Reading platform answers: a list of 10,000 services, the largest answer a command reads.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "api/envelope.h"
#include "api/json_codec.h"
#include "api/service_records.h"

namespace {

std::string serviceList(int count) {
  nlohmann::json services = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    services.push_back({
        {"account_id", "3f1c2a9e-0d4b-4c57-9a57-5f0d7f2b8e11"},
        {"completed_replicas", nullptr},
        {"created_at", "2025-11-13T09:43:20.123456789Z"},
        {"expected_replicas", 2},
        {"is_public", true},
        {"kind", "deployment"},
        {"name", "service-" + std::to_string(i)},
        {"ports", {{{"protocol", "TCP"}, {"port", 80}, {"targetPort", 8080}, {"nodePort", 0}}}},
        {"project_name", "web"},
        {"public_url", "service-" + std::to_string(i) + ".apps.nubo.example"},
        {"ready_replicas", 2},
        {"replicas", {{{"id", "r1"}, {"name", "service-" + std::to_string(i) + "-abc"}}}},
        {"schedule",
         {{"start", "0 8 * * 1-5"},
          {"end", "0 20 * * 1-5"},
          {"timezone", "Europe/Paris"},
          {"min_replicas", 0}}},
        {"size", "small"},
        {"status", {{"status", "deployed"}, {"comment", ""}}},
    });
  }
  return nlohmann::json{{"HttpStatus", 200}, {"data", services}, {"message", ""}, {"success", true}}.dump();
}

void DecodeServiceList(benchmark::State& state) {
  const std::string body = serviceList(10000);
  for (auto _ : state) {
    auto decoded = nubo::api::DecodeJson<nubo::api::ApiResponse<std::vector<nubo::api::Service>>>(body);
    benchmark::DoNotOptimize(decoded.Ok());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(DecodeServiceList)->Unit(benchmark::kMillisecond);

} // namespace
