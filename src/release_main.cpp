// nubo-release: the files of a release that scripts/dist.sh cannot write with stock tools. Built, not
// installed.
//
//   nubo-release latest                                          the descriptor (latest.json) of this build
//   nubo-release manifest --archive FILE --version V --commit C --build-time T
//   nubo-release sign --key PRIVATE.pem FILE                     base64 Ed25519 signature of FILE
//   nubo-release verify --public-key PUBLIC.pem FILE SIGFILE     exit 0 when SIGFILE signs FILE
//
// Failures exit 1, usage errors 2.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "util/file.h"
#include "util/result.h"
#include "util/signing.h"

namespace {

using namespace nubo;
namespace fs = std::filesystem;

// The status for a command that was understood but could not be carried out: a file that cannot be
// read, a field that does not fit, a signature that does not match.
constexpr int kExitFailure = 1;
// The status for a command line that does not parse. It comes with the usage text, while a failure
// prints its message alone.
constexpr int kExitUsage = 2;

// What `nubo upgrade` downloads at most; a larger archive could never be installed.
constexpr std::uintmax_t kArchiveMaxBytes = std::uintmax_t{512} << 20U;
// 64 << 10 is 65536 bytes. It bounds the key reads of both sign and verify, so a wrong path to a
// large file ends in an error instead of a long read.
constexpr std::size_t kKeyMaxBytes = std::size_t{64} << 10U;
constexpr std::size_t kSignatureMaxBytes = 4096;

// Goes to standard error after a usage error, but to standard output when help was asked for.
constexpr std::string_view kUsage = R"(usage:
  nubo-release latest
  nubo-release manifest --archive FILE --version V --commit C --build-time YYYY-MM-DDTHH:MM:SS
  nubo-release sign --key PRIVATE.pem FILE
  nubo-release verify --public-key PUBLIC.pem FILE SIGFILE
)";

// Returns the exit status, so a caller can report and leave in one statement: `return usage(...)`.
int usage(const std::string& message) {
  std::cerr << "nubo-release: " << message << "\n" << kUsage;
  return kExitUsage;
}

// `--name VALUE` or `--name=VALUE` for each of `names`, the rest positional.
struct Arguments {
  // After a successful parse this holds a non-empty value for each requested name, so the
  // subcommands can index it without checking again.
  std::map<std::string, std::string> flags;
  std::vector<std::string> positional;
};

// An empty text when the arguments fit, else what is wrong with them.
std::string parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& names,
                           Arguments& parsed) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" ends the flags: what follows is positional even when it begins with dashes,
    // which lets a file named "--x" be given. The +1 skips the "--" itself.
    if (arg == "--") {
      parsed.positional.insert(parsed.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               args.end());
      break;
    }
    // A single dash does not make a flag, so "-" and "-k" are positional.
    if (!arg.starts_with("--")) {
      parsed.positional.push_back(arg);
      continue;
    }
    // For "--key=a=b" the first '=' is at 5, so the name is the 3 characters from 2, "key", and
    // the value is "a=b". Without '=' the name runs to the end.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return "unknown flag " + arg;
    }
    if (parsed.flags.contains(name)) {
      return "--" + name + " given twice";
    }
    if (equals != std::string::npos) {
      parsed.flags[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, so "--key --x" gives key the value "--x".
      // The increment keeps the loop from reading that value again as an argument of its own.
      parsed.flags[name] = args[++i];
    } else {
      return "--" + name + " needs a value";
    }
  }
  // Every name asked for is mandatory. An empty value, as in "--key=", counts as missing. The
  // contains test comes first, so operator[] here never adds an entry.
  for (const std::string& name : names) {
    if (!parsed.flags.contains(name) || parsed.flags[name].empty()) {
      return "--" + name + " is required";
    }
  }
  return {};
}

// Versions and commits travel into file names and shell scripts: printable ASCII, no space or quote.
bool isPlainWord(std::string_view text) {
  // Bytes outside ASCII are refused whether char is signed or not: they are either negative, and
  // fail the first comparison, or at least 0x80, and fail the second.
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '\\';
  });
}

// The layout clients compare build times in: UTC, no zone.
bool isBuildTime(const std::string& text) {
  constexpr std::string_view kLayout = "0000-00-00T00:00:00"; // '0' for any digit
  // The sizes must be compared first, since std::equal walks the layout for as many characters as
  // the text has. "2025-11-13T09:43:20" fits with 19 characters; the same with a "Z" at the end
  // has 20 and does not.
  return text.size() == kLayout.size() &&
         std::equal(text.begin(), text.end(), kLayout.begin(),
                    [](char c, char l) { return l == '0' ? (c >= '0' && c <= '9') : c == l; });
}

// Returns the message for the first field that does not fit, or nullopt when the three are usable.
// Shared by latest and manifest, so both hold their fields to the same rules.
std::optional<std::string> descriptorFieldError(const std::string& version, const std::string& commit,
                                                const std::string& buildTime) {
  if (!isPlainWord(version)) {
    return "the version \"" + version + "\" is not one word of printable characters";
  }
  if (!isPlainWord(commit)) {
    return "the commit \"" + commit + "\" is not one word of printable characters";
  }
  if (!isBuildTime(buildTime)) {
    return "the build time \"" + buildTime + "\" is not laid out as YYYY-MM-DDTHH:MM:SS";
  }
  return std::nullopt;
}

// The lowercase or uppercase form of the text is left to HexDigest; size counts the bytes that
// went into it, so the two describe the same read.
struct Digest {
  std::string sha256;
  std::uintmax_t size = 0;
};

// Hashes and measures the file in one pass, holding one 64 KiB buffer whatever the size of the
// archive. An empty file is accepted and gives size 0.
util::Result<Digest> digestOf(const std::string& path) {
  // With an error code the filesystem calls report failure by returning false instead of throwing,
  // so a path that cannot be examined ends in the error below.
  std::error_code error;
  if (!fs::exists(path, error)) {
    return util::Error("open " + path + ": no such file or directory");
  }
  if (!fs::is_regular_file(path, error)) {
    return util::Error("read " + path + ": not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return util::Error("open " + path + ": cannot be opened");
  }
  util::Sha256 sha256;
  Digest digest;
  std::string buffer(std::size_t{64} << 10U, '\0');
  // The last read normally comes up short and sets the end and fail bits, yet its bytes still
  // count. That is why gcount is used inside the loop and the stream is tested only on the next
  // turn.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    sha256.Update(std::string_view(buffer.data(), got));
    digest.size += got;
    // Checked after each chunk, so reading stops at most one buffer past the limit. A file of
    // exactly 512 MiB passes.
    if (digest.size > kArchiveMaxBytes) {
      return util::Error(path + " is larger than the 512 MiB a client downloads");
    }
  }
  // The fail bit is also set by an ordinary end of file, so only the bad bit tells a real read
  // error from the normal end. Without this test a truncated read would yield a plausible digest.
  if (in.bad()) {
    return util::Error("read " + path + ": read failed");
  }
  digest.sha256 = sha256.HexDigest();
  // A digest of another length means that the hashing failed, and must not reach the manifest.
  if (digest.sha256.size() != util::kSha256HexLength) {
    return util::Error("cannot compute the SHA-256 of " + path);
  }
  return digest;
}

// Counterpart of usage() for commands that were well formed: message to standard error, status 1,
// no usage text.
int fail(const std::string& message) {
  std::cerr << "nubo-release: " << message << "\n";
  return kExitFailure;
}

// Describes the running binary itself: the values come from the settings compiled into it, not
// from arguments. They are checked all the same, and a bad one is a failure, not a usage error.
int runLatest(const std::vector<std::string>& args) {
  if (!args.empty()) {
    return usage("latest takes no arguments");
  }
  const std::string version(config::kVersion);
  const std::string commit(config::kCommitHash);
  const std::string buildTime(config::kBuildTime);
  if (auto error = descriptorFieldError(version, commit, buildTime)) {
    return fail("this build's settings cannot be published: " + *error);
  }
  // ordered_json keeps the keys as they are inserted; the plain json type would sort them by name.
  nlohmann::ordered_json descriptor;
  descriptor["version"] = version;
  descriptor["commit"] = commit;
  descriptor["build_time"] = buildTime;
  std::cout << descriptor.dump() << "\n";
  return 0;
}

// Prints the manifest as one line on standard output. The fields are checked before the archive is
// opened, so a mistyped version is reported without hashing a large file.
int runManifest(const std::vector<std::string>& args) {
  Arguments parsed;
  if (const std::string error = parseArguments(args, {"archive", "version", "commit", "build-time"}, parsed);
      !error.empty()) {
    return usage(error);
  }
  if (!parsed.positional.empty()) {
    return usage("manifest takes no operand: " + parsed.positional.front());
  }
  // References into a std::map stay valid when other entries are looked up or added, so these four
  // can be held together.
  const std::string& archive = parsed.flags["archive"];
  const std::string& version = parsed.flags["version"];
  const std::string& commit = parsed.flags["commit"];
  const std::string& buildTime = parsed.flags["build-time"];
  if (auto error = descriptorFieldError(version, commit, buildTime)) {
    return fail(*error);
  }
  const util::Result<Digest> digest = digestOf(archive);
  if (!digest) {
    return fail(digest.Err().Message());
  }
  // Compact, keys in this order: clients verify the signature over these exact bytes.
  nlohmann::ordered_json manifest;
  manifest["version"] = version;
  manifest["commit"] = commit;
  manifest["build_time"] = buildTime;
  // The directory is dropped: "dist/nubo.tar.gz" is recorded as "nubo.tar.gz".
  manifest["archive"] = fs::path(archive).filename().string();
  manifest["sha256"] = digest->sha256;
  manifest["size"] = digest->size;
  std::cout << manifest.dump() << "\n";
  return 0;
}

// Signs the bytes of FILE exactly as they are on disk, so a change as small as a final newline
// afterwards needs a new signature.
int runSign(const std::vector<std::string>& args) {
  Arguments parsed;
  if (const std::string error = parseArguments(args, {"key"}, parsed); !error.empty()) {
    return usage(error);
  }
  if (parsed.positional.size() != 1) {
    return usage("sign takes one FILE");
  }
  const util::Result<std::string> key = util::ReadRegularFile(parsed.flags["key"], kKeyMaxBytes);
  if (!key) {
    return fail(key.Err().Message());
  }
  const util::Result<std::string> message = util::ReadRegularFile(parsed.positional[0]);
  if (!message) {
    return fail(message.Err().Message());
  }
  const util::Result<std::string> signature = util::SignMessage(*key, *message);
  if (!signature) {
    // The message names the key file, because SignMessage is given contents and knows no path.
    return fail(parsed.flags["key"] + ": " + signature.Err().Message());
  }
  std::cout << *signature << "\n";
  return 0;
}

// The operands are ordered: the signed file first, its signature second. A mismatch is reported
// through fail(), so scripts see status 1, and 2 for a wrong number of operands.
int runVerify(const std::vector<std::string>& args) {
  Arguments parsed;
  if (const std::string error = parseArguments(args, {"public-key"}, parsed); !error.empty()) {
    return usage(error);
  }
  if (parsed.positional.size() != 2) {
    return usage("verify takes FILE and SIGFILE");
  }
  const std::string& file = parsed.positional[0];
  const util::Result<std::string> key = util::ReadRegularFile(parsed.flags["public-key"], kKeyMaxBytes);
  if (!key) {
    return fail(key.Err().Message());
  }
  const util::Result<std::string> message = util::ReadRegularFile(file);
  if (!message) {
    return fail(message.Err().Message());
  }
  const util::Result<std::string> signature = util::ReadRegularFile(parsed.positional[1], kSignatureMaxBytes);
  if (!signature) {
    return fail(signature.Err().Message());
  }
  if (const util::Status verified = util::VerifySignature(*key, *message, *signature); !verified) {
    return fail(file + ": " + verified.Err().Message());
  }
  std::cout << file << ": signature verified\n";
  return 0;
}

// The first argument picks the subcommand and the others are handed on without it. Asking for help
// succeeds with 0, while an empty command line or an unknown word is a usage error.
int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    return usage("a subcommand is required");
  }
  const std::string& command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "latest") {
    return runLatest(rest);
  }
  if (command == "manifest") {
    return runManifest(rest);
  }
  if (command == "sign") {
    return runSign(rest);
  }
  if (command == "verify") {
    return runVerify(rest);
  }
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  return usage("unknown subcommand " + command);
}

} // namespace

int main(int argc, char** argv) {
  // With argc 0 the range starts at argv + 0 and is empty; a fixed argv + 1 would start past its
  // end.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const int status = run(args);
  std::cout.flush();
  // The flush above brings out a write error, such as a full disk, before the stream is tested. A
  // manifest or signature that was not fully written then gives 1 even if the subcommand returned
  // 0.
  return std::cout ? status : kExitFailure;
}
