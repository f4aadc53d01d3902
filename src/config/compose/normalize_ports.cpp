// Service ports: short syntax to one long-syntax entry per container port.
#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/compose/normalize.h"
#include "util/text.h"

namespace nubo::compose {
namespace {

// Expands the short port syntax into long-form entries. NormalizeServicePorts walks a service's
// list, fills defaults in entries that are already maps and hands scalars to ParsePortSpec, which
// splits the text at its colons, checks address, ranges and protocol, and builds one entry per
// container port. Ranges are inclusive at both ends and a single port is a range whose ends are
// equal, so the same loop serves both.
struct PortRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

util::Result<std::uint64_t> parsePort(std::string_view text) {
  // The whole text must be digits: from_chars stops at the first other character, so the end
  // pointer is compared too, and a number too large for 64 bits is reported through ec. Port 0 is
  // accepted.
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return util::Error(fmt::format("invalid port \"{}\"", text));
  }
  return value;
}

// "80" or "8000-8010".
util::Result<PortRange> parsePortRange(std::string_view text) {
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    auto port = parsePort(text);
    if (!port) {
      return port.Err();
    }
    return PortRange{*port, *port};
  }
  std::string_view last = text.substr(dash + 1);
  last = last.substr(0, last.find('-'));
  auto start = parsePort(text.substr(0, dash));
  auto end = parsePort(last);
  // Both ends must parse and may not run backwards, so later code can subtract start from end
  // without wrapping below zero.
  if (!start || !end || *end < *start) {
    return util::Error(fmt::format("invalid range specified for port: {}", text));
  }
  return PortRange{*start, *end};
}

bool isIpAddress(const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

} // namespace

// Returns the long-form entries for one short mapping, or the first error found. "8000-8001:80-81"
// gives 80 published as 8000 and 81 as 8001.
util::Result<std::vector<Node>> ParsePortSpec(std::string_view spec) {
  // [ip:][host:]container[/protocol]; an IPv6 address brings its own colons.
  std::vector<std::string_view> parts;
  // The parts are read from the right: the last is the container side, the one before it the host
  // side, and whatever precedes these is the address.
  for (std::size_t start = 0;;) {
    std::size_t colon = spec.find(':', start);
    parts.push_back(spec.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) {
      break;
    }
    start = colon + 1;
  }
  std::string ip;
  std::string_view hostPorts;
  std::string_view containerPart = parts.back();
  if (parts.size() >= 2) {
    hostPorts = parts[parts.size() - 2];
  }
  if (parts.size() >= 3) {
    // hostPorts is a view into spec, so the pointer difference is its offset. In "::1:8080:80" it
    // starts at 4, and dropping the colon before it leaves the first 3 characters, "::1". This
    // breaks if hostPorts ever points into a copy.
    std::size_t ipEnd = static_cast<std::size_t>(hostPorts.data() - spec.data()) - 1;
    ip = std::string(spec.substr(0, ipEnd));
  }

  std::string protocol = "tcp";
  std::string_view containerPorts = containerPart;
  if (std::size_t slash = containerPart.find('/'); slash != std::string_view::npos) {
    containerPorts = containerPart.substr(0, slash);
    std::string_view rest = containerPart.substr(slash + 1);
    std::string_view given = rest.substr(0, rest.find('/'));
    if (!given.empty()) {
      protocol = std::string(given);
    }
  }
  if (containerPorts.empty()) {
    protocol.clear();
  }

  // Brackets around an address are stripped before the check, as inet_pton does not accept them.
  if (!ip.empty() && ip[0] == '[') {
    if (ip.size() < 2 || ip.back() != ']') {
      return util::Error(fmt::format("invalid IP address {}: missing ']' in address", ip));
    }
    ip = ip.substr(1, ip.size() - 2);
  }
  if (!ip.empty() && !isIpAddress(ip)) {
    return util::Error("invalid IP address: " + ip);
  }
  if (containerPorts.empty()) {
    return util::Error(fmt::format("no port specified: {}<empty>", spec));
  }
  auto container = parsePortRange(containerPorts);
  if (!container) {
    return util::Error(fmt::format("invalid containerPort: {}", containerPorts));
  }
  PortRange host;
  if (!hostPorts.empty()) {
    auto parsed = parsePortRange(hostPorts);
    if (!parsed) {
      return util::Error(fmt::format("invalid hostPort: {}", hostPorts));
    }
    host = *parsed;
  }
  const bool singleContainer = container->start == container->end;
  // Ranges must have equal length unless there is a single container port, which may take a whole
  // host range: "8000-8010:80" is accepted, "8000:80-81" is not.
  if (!hostPorts.empty() && container->end - container->start != host.end - host.start && !singleContainer) {
    return util::Error(fmt::format("invalid ranges specified for container and host Ports: {} and {}",
                                   containerPorts, hostPorts));
  }
  protocol = util::ToLowerAscii(protocol);
  if (protocol != "tcp" && protocol != "udp" && protocol != "sctp") {
    return util::Error("invalid proto: " + protocol);
  }

  // Entries come out in the text order of "<port>/<protocol>", as the engine's port set sorts them.
  std::vector<std::pair<std::string, Node>> keyed;
  // The bound is inclusive, so a single port runs once. Without host ports, "published" is left
  // out of the entry.
  for (std::uint64_t i = 0; i <= container->end - container->start; ++i) {
    std::uint64_t target = container->start + i;
    std::string published;
    if (!hostPorts.empty()) {
      published = singleContainer && host.start != host.end
                      ? fmt::format("{}-{}", host.start, host.end) // the engine picks one from the range
                      : std::to_string(host.start + i);
    }
    Node entry = Node::Map();
    entry.Set("mode", Node::String("ingress"));
    if (!ip.empty()) {
      entry.Set("host_ip", Node::String(ip));
    }
    entry.Set("target", Node::Int(static_cast<std::int64_t>(target)));
    if (!published.empty()) {
      entry.Set("published", Node::String(published));
    }
    entry.Set("protocol", Node::String(protocol));
    keyed.emplace_back(fmt::format("{}/{}", target, protocol), std::move(entry));
  }
  // Text order differs from numeric order: for "99-100" the key "100/tcp" comes before "99/tcp".
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Node> entries;
  entries.reserve(keyed.size());
  for (auto& [key, entry] : keyed) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

util::Status NormalizeServicePorts(Node& service, const std::string& path) {
  Node* ports = service.Find("ports");
  if (ports == nullptr || !ports->IsSeq()) {
    return {};
  }
  Node result = Node::Seq();
  // Items move into a new list because one short entry can become several. Nulls and nested lists
  // pass through unchanged.
  for (Node& item : ports->Items()) {
    if (item.IsMap()) {
      // The short syntax yields "published" as text, so an integer in the long syntax is made text
      // too.
      if (Node* published = item.Find("published");
          published != nullptr && published->Kind() == NodeKind::kInt) {
        *published = Node::String(published->ScalarText());
      }
      if (item.Find("mode") == nullptr) {
        item.Set("mode", Node::String("ingress"));
      }
      if (item.Find("protocol") == nullptr) {
        item.Set("protocol", Node::String("tcp"));
      }
      result.Append(std::move(item));
      continue;
    }
    if (!item.IsScalar() || item.IsNull()) {
      result.Append(std::move(item));
      continue;
    }
    // An unquoted port such as 8080 is a number in the document, so its scalar text is parsed
    // rather than a string value.
    auto parsed = ParsePortSpec(item.ScalarText());
    if (!parsed) {
      return util::Error(fmt::format("{}.ports: {}", path, parsed.Err().Message()));
    }
    for (Node& entry : *parsed) {
      result.Append(std::move(entry));
    }
  }
  *ports = std::move(result);
  return {};
}

} // namespace nubo::compose
