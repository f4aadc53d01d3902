/*
 * Turns compose YAML into what the deployment routes store or delete. ReadComposeServices runs the
 * text through the full loader and passes each service to readService, which checks it and fills a
 * ServiceRow from compose attributes and io.nubo labels. ReadServiceNames skips the loader and
 * takes only the keys under services. Nothing here touches the database; failures come back as
 * error text, and the first one ends the read.
 */
#include "routes/compose_services.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>

#include <fmt/core.h>

#include "config/compose/loader.h"
#include "config/compose/yaml_reader.h"
#include "util/text.h"

namespace nubo::platform {
namespace {

constexpr std::array<const char*, 6> kSizes = {"nano", "micro", "small", "medium", "large", "xlarge"};
constexpr std::int64_t kMaxReplicas = 20;

// The fallback covers a label that is absent, null or not a scalar. A label set to an empty text
// does not get it, so an empty io.nubo.size fails the size check instead of becoming "small".
std::string label(const compose::Service& service, const char* key, std::string fallback = "") {
  const compose::Node* value = service.Labels().Find(key);
  return value != nullptr && value->IsScalar() && !value->IsNull() ? value->ScalarText() : fallback;
}

// The whole text must be a decimal number: from_chars skips no spaces and takes no plus sign, and
// stopping short of the end counts as failure. "12" gives 12; "12x" and "+12" give nothing.
std::optional<std::int64_t> integer(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::vector<api::PortMapping> ports(const compose::Service& service) {
  std::vector<api::PortMapping> mappings;
  const compose::Node* list = service.config.Find("ports");
  if (list == nullptr || !list->IsSeq()) {
    return mappings;
  }
  for (const compose::Node& entry : list->Items()) {
    const compose::Node* target = entry.Find("target");
    if (target == nullptr) {
      continue;
    }
    api::PortMapping port;
    port.TargetPort = static_cast<std::int32_t>(integer(target->ScalarText()).value_or(0));
    const compose::Node* published = entry.Find("published");
    // Without a published port, or with one that is not a single integer, the target is used.
    // Target 80 with published "8080" on service web gives port 8080 named "web-8080"; published
    // "8000-8010" stops parsing at the dash and falls back to 80.
    port.Port = published != nullptr
                    ? static_cast<std::int32_t>(integer(published->ScalarText()).value_or(port.TargetPort))
                    : port.TargetPort;
    const compose::Node* protocol = entry.Find("protocol");
    port.Protocol = protocol != nullptr ? protocol->ScalarText() : "tcp";
    port.Protocol = util::ToUpperAscii(port.Protocol);
    port.Name = fmt::format("{}-{}", service.name, port.Port);
    mappings.push_back(std::move(port));
  }
  return mappings;
}

// Reads only the mapping form. A variable without a value is kept with an empty text instead of
// being dropped.
std::map<std::string, std::string> environment(const compose::Service& service) {
  std::map<std::string, std::string> values;
  const compose::Node* map = service.config.Find("environment");
  if (map != nullptr && map->IsMap()) {
    for (const compose::MapEntry& entry : map->Entries()) {
      values[entry.key] = entry.value.IsNull() ? "" : entry.value.ScalarText();
    }
  }
  return values;
}

util::Result<ServiceRow> readService(const compose::Service& service, const std::string& projectName) {
  const auto problem = [&](const std::string& what) {
    return util::Error(fmt::format("service {}: {}", service.name, what));
  };
  if (service.name.size() > 63) {
    return problem("name must be at most 63 characters");
  }
  ServiceRow row;
  row.name = service.name;
  row.kind = label(service, "io.nubo.kind", "deployment");
  const compose::Node* image = service.config.Find("image");
  if (image == nullptr || !image->IsString() || image->AsString().empty()) {
    return problem("image is required");
  }
  row.image = image->AsString();
  if (const compose::Node* deploy = service.config.Find("deploy"); deploy != nullptr) {
    if (const compose::Node* replicas = deploy->Find("replicas"); replicas != nullptr) {
      // Text that is not an integer becomes -1, so that the range check below reports it too. Zero
      // is allowed.
      row.replicas = integer(replicas->ScalarText()).value_or(-1);
    }
  }
  if (row.replicas < 0 || row.replicas > kMaxReplicas) {
    return problem(fmt::format("replicas must be between 0 and {}", kMaxReplicas));
  }
  row.size = label(service, "io.nubo.size", "small");
  if (std::find(kSizes.begin(), kSizes.end(), row.size) == kSizes.end()) {
    return problem(fmt::format("invalid size \"{}\"", row.size));
  }
  row.ports = ports(service);
  row.environment = environment(service);
  row.domainName = label(service, "io.nubo.domain");
  if (label(service, "io.nubo.public") == "true" || !row.domainName.empty()) {
    row.publicUrl = fmt::format("{}-{}.nubo.localhost", service.name, projectName);
  }
  row.schedule.Start = label(service, "io.nubo.schedule.start");
  row.schedule.End = label(service, "io.nubo.schedule.end");
  if (row.schedule.Start.empty() != row.schedule.End.empty()) {
    return problem("a schedule needs both io.nubo.schedule.start and io.nubo.schedule.end");
  }
  if (!row.schedule.Start.empty()) {
    row.schedule.Timezone = label(service, "io.nubo.schedule.timezone", "UTC");
    auto minimum = integer(label(service, "io.nubo.schedule.min-replicas", "0"));
    // Relies on row.replicas having passed its own check: with 3 replicas, 0 to 3 is accepted and
    // 4 refused. Without a schedule this label and the timezone are not looked at.
    if (!minimum || *minimum < 0 || *minimum > row.replicas) {
      return problem("io.nubo.schedule.min-replicas must be between 0 and the replicas");
    }
    row.schedule.MinReplicas = *minimum;
  }
  return row;
}

} // namespace

util::Result<std::vector<ServiceRow>> ReadComposeServices(const std::string& yaml,
                                                          const std::string& projectName) {
  std::istringstream in(yaml);
  compose::LoadOptions options;
  // The name "-" stands for standard input, which is the string stream here, so the received text
  // is loaded without a file on disk.
  options.configFiles = {"-"};
  options.standardInput = &in;
  options.projectName = projectName;
  auto project = compose::LoadProject(options);
  if (!project) {
    return util::Error("invalid configuration: " + project.Err().Message());
  }
  if (project->services.empty()) {
    return util::Error("invalid configuration: no service to deploy");
  }
  std::vector<ServiceRow> rows;
  for (const compose::Service& service : project->services) {
    auto row = readService(service, projectName);
    // One bad service fails the whole read, so the caller never gets part of a project to store.
    if (!row) {
      return row.Err();
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Collects names over every document of the YAML stream. A document without a services mapping is
// passed over, so the result can be empty without being an error.
util::Result<std::vector<std::string>> ReadServiceNames(const std::string& yaml) {
  auto documents = compose::ParseYaml(yaml);
  if (!documents) {
    return util::Error("invalid configuration: " + documents.Err().Message());
  }
  std::vector<std::string> names;
  for (const compose::Node& document : *documents) {
    const compose::Node* services = document.Find("services");
    if (services == nullptr || !services->IsMap()) {
      continue;
    }
    for (const compose::MapEntry& entry : services->Entries()) {
      names.push_back(entry.key);
    }
  }
  return names;
}

} // namespace nubo::platform
