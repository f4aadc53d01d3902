#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/json_fields.h"
#include "util/result.h"
#include "util/rfc3339.h"

namespace nubo::api {

// Sent with POST to deploy and with DELETE to remove a compose project.
struct ApplyConfigurationRequest {
  std::string Project;
  std::string Configuration; // the compose project as YAML text
  std::string Account;       // empty in CI/CD mode
};

template <> struct JsonFields<ApplyConfigurationRequest> {
  static constexpr auto kList =
      std::tuple{JsonKey("project", &ApplyConfigurationRequest::Project),
                 JsonKey("configuration", &ApplyConfigurationRequest::Configuration),
                 JsonKey("account", &ApplyConfigurationRequest::Account)};
};

// The orchestrator's port object, which uses camel-case keys.
struct PortMapping {
  std::string Name;
  std::string Protocol;
  std::optional<std::string> AppProtocol;
  std::int32_t Port = 0;
  std::int32_t TargetPort = 0; // a named target port reads as 0
  std::int32_t NodePort = 0;
};

template <> struct JsonFields<PortMapping> {
  static constexpr auto kList =
      std::tuple{JsonKey("name", &PortMapping::Name),
                 JsonKey("protocol", &PortMapping::Protocol),
                 JsonKey("appProtocol", &PortMapping::AppProtocol),
                 JsonKey("port", &PortMapping::Port),
                 JsonKey("targetPort", &PortMapping::TargetPort, JsonRule::kTextAsZero),
                 JsonKey("nodePort", &PortMapping::NodePort)};
};

struct Replica {
  std::string Id;
  std::string Name;
};

template <> struct JsonFields<Replica> {
  static constexpr auto kList = std::tuple{JsonKey("id", &Replica::Id), JsonKey("name", &Replica::Name)};
};

// Scaling by time of day: Start and End are five-field cron expressions, or empty.
struct Schedule {
  std::string Start;
  std::string End;
  std::string Timezone;
  std::int64_t MinReplicas = 0;
};

template <> struct JsonFields<Schedule> {
  static constexpr auto kList =
      std::tuple{JsonKey("start", &Schedule::Start), JsonKey("end", &Schedule::End),
                 JsonKey("timezone", &Schedule::Timezone), JsonKey("min_replicas", &Schedule::MinReplicas)};
};

struct ReconcileStatus {
  std::string Status; // "deployed", "destroyed", or another state word
  std::string Comment;
};

template <> struct JsonFields<ReconcileStatus> {
  static constexpr auto kList =
      std::tuple{JsonKey("status", &ReconcileStatus::Status), JsonKey("comment", &ReconcileStatus::Comment)};
};

// The platform also sends its internal objects under "services"; nothing here needs them.
struct Service {
  std::string AccountId;
  std::optional<std::int64_t> CompletedReplicas;
  util::Timestamp CreatedAt;
  std::int64_t ExpectedReplicas = 0;
  bool IsPublic = false;
  std::string Kind;
  std::string Name;
  std::string Namespace;
  std::vector<PortMapping> Ports;
  std::string ProjectId;
  std::string ProjectName;
  std::string PublicURL;
  std::string DomainName;
  std::optional<std::int64_t> ReadyReplicas;
  std::vector<Replica> Replicas;
  api::Schedule Schedule;
  std::string Size;
  ReconcileStatus Status;
  ReconcileStatus StatusHTTPRoute;
  ReconcileStatus StatusSchedule;
  std::string Uid;
};

template <> struct JsonFields<Service> {
  static constexpr auto kList = std::tuple{JsonKey("account_id", &Service::AccountId),
                                           JsonKey("completed_replicas", &Service::CompletedReplicas),
                                           JsonKey("created_at", &Service::CreatedAt),
                                           JsonKey("expected_replicas", &Service::ExpectedReplicas),
                                           JsonKey("is_public", &Service::IsPublic),
                                           JsonKey("kind", &Service::Kind),
                                           JsonKey("name", &Service::Name),
                                           JsonKey("namespace", &Service::Namespace),
                                           JsonKey("ports", &Service::Ports),
                                           JsonKey("project_id", &Service::ProjectId),
                                           JsonKey("project_name", &Service::ProjectName),
                                           JsonKey("public_url", &Service::PublicURL),
                                           JsonKey("domain_name", &Service::DomainName),
                                           JsonKey("ready_replicas", &Service::ReadyReplicas),
                                           JsonKey("replicas", &Service::Replicas),
                                           JsonKey("schedule", &Service::Schedule),
                                           JsonKey("size", &Service::Size),
                                           JsonKey("status", &Service::Status),
                                           JsonKey("status_http_route", &Service::StatusHTTPRoute),
                                           JsonKey("status_schedule", &Service::StatusSchedule),
                                           JsonKey("uid", &Service::Uid)};
};

struct LastTerminatedReplicaInfo {
  util::Timestamp TerminatedAt;
  std::string Reason;
};

template <> struct JsonFields<LastTerminatedReplicaInfo> {
  static constexpr auto kList = std::tuple{JsonKey("terminated_at", &LastTerminatedReplicaInfo::TerminatedAt),
                                           JsonKey("reason", &LastTerminatedReplicaInfo::Reason)};
};

// One running replica. Usage figures and the restart count come preformatted as texts.
struct ReplicaStatus {
  std::string Name;
  std::string Image;
  std::vector<PortMapping> Ports;
  std::string Cpu;
  util::Timestamp CreatedAt;
  std::optional<LastTerminatedReplicaInfo> LastTerminatedInfo;
  std::string Memory;
  std::string Project;
  std::string Restarts;
  std::string Service;
  std::string Status;
};

template <> struct JsonFields<ReplicaStatus> {
  static constexpr auto kList =
      std::tuple{JsonKey("name", &ReplicaStatus::Name),
                 JsonKey("image", &ReplicaStatus::Image),
                 JsonKey("ports", &ReplicaStatus::Ports),
                 JsonKey("cpu_usage", &ReplicaStatus::Cpu),
                 JsonKey("created_at", &ReplicaStatus::CreatedAt),
                 JsonKey("last_terminated_info", &ReplicaStatus::LastTerminatedInfo),
                 JsonKey("memory_usage", &ReplicaStatus::Memory),
                 JsonKey("project_name", &ReplicaStatus::Project),
                 JsonKey("restarts", &ReplicaStatus::Restarts),
                 JsonKey("application", &ReplicaStatus::Service),
                 JsonKey("status", &ReplicaStatus::Status)};
};

struct ServiceLog {
  std::string Pod;
  std::string Timestamp; // decimal nanoseconds since the Unix epoch
  std::string Message;   // without its line break
};

template <> struct JsonFields<ServiceLog> {
  static constexpr auto kList =
      std::tuple{JsonKey("pod", &ServiceLog::Pod), JsonKey("timestamp", &ServiceLog::Timestamp),
                 JsonKey("message", &ServiceLog::Message)};
};

// Reads a log record exactly as DecodeJson<ServiceLog> does, into `log` (whose texts keep their
// storage from one record to the next), reading the platform's usual shape without the generic tree.
util::Status DecodeServiceLog(std::string_view text, ServiceLog& log);

// The instant of a log line, from its text of nanoseconds.
util::Result<util::Timestamp> ServiceLogTime(const ServiceLog& line);

} // namespace nubo::api
