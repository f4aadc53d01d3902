/*
 * Models a footprint report: a metric header with its period and units, and a list of per-service
 * figures. Each record is paired with a field list that serves both decoding and encoding, so a
 * changed key alters what is read and what is printed. The records nest, and the codec descends
 * from FootprintMetrics into UnixPeriod and ServiceFootprint through their own lists.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "api/json_fields.h"

namespace nubo::api {

// Unix seconds.
struct UnixPeriod {
  // A missing or null bound stays 0, which looks the same as the Unix epoch.
  std::int64_t Start = 0;
  std::int64_t End = 0;
};

template <> struct JsonFields<UnixPeriod> {
  static constexpr auto kList =
      std::tuple{JsonKey("start", &UnixPeriod::Start), JsonKey("end", &UnixPeriod::End)};
};

struct ServiceFootprint {
  std::string Name;
  std::string ProjectName;
  double Energy = 0;          // watt-hours
  double CarbonIntensity = 0; // grams of CO2 equivalent
  // A missing or null energy also decodes to 0, so this flag is what tells an uncomputed figure
  // from a true zero.
  bool IsErroneous = false;   // the platform could not compute the figures
  std::int64_t Timestamp = 0; // Unix seconds
};

template <> struct JsonFields<ServiceFootprint> {
  static constexpr auto kList = std::tuple{JsonKey("service", &ServiceFootprint::Name),
                                           JsonKey("project_name", &ServiceFootprint::ProjectName),
                                           JsonKey("energy", &ServiceFootprint::Energy),
                                           JsonKey("carbon_intensity", &ServiceFootprint::CarbonIntensity),
                                           JsonKey("is_erroneous", &ServiceFootprint::IsErroneous),
                                           JsonKey("timestamp", &ServiceFootprint::Timestamp)};
};

// Also printed whole as JSON by the account footprint command, so its encoding is user-visible.
struct FootprintMetrics {
  std::string MetricName;
  std::string AccountId;
  std::int64_t Timestamp = 0; // Unix seconds
  UnixPeriod Period;
  std::string CarbonIntensityUnit;
  std::string EnergyUnit;
  // A missing or null list stays empty and is written as []; a null element becomes a default
  // ServiceFootprint and still counts as an entry.
  std::vector<ServiceFootprint> Footprint;
  std::string Reference; // a web address explaining the method
};

template <> struct JsonFields<FootprintMetrics> {
  static constexpr auto kList =
      std::tuple{JsonKey("metric_name", &FootprintMetrics::MetricName),
                 JsonKey("account_id", &FootprintMetrics::AccountId),
                 JsonKey("timestamp", &FootprintMetrics::Timestamp),
                 JsonKey("period", &FootprintMetrics::Period),
                 JsonKey("carbon_intensity_unit", &FootprintMetrics::CarbonIntensityUnit),
                 JsonKey("energy_unit", &FootprintMetrics::EnergyUnit),
                 JsonKey("footprint", &FootprintMetrics::Footprint),
                 JsonKey("reference_url", &FootprintMetrics::Reference)};
};

} // namespace nubo::api
