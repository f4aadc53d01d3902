/*
 * Carries out the bucket commands: creating a bucket, destroying it, fetching its keys and listing
 * the account's buckets. Every handler at the end passes its work to a free function returning a
 * util::Status, which Ended() turns into the Outcome. Where a command names a bucket, the name is
 * settled and matched against the name pattern before the platform is asked for anything. Results
 * go out as a table or, for credentials and listings, as JSON when asked. The JSON records come
 * first because their JsonFields specialisations must be declared before the EncodeJson() calls
 * that use them.
 */
#include "cli/commands/buckets.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <re2/re2.h>

#include "api/json_codec.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "config/build_settings.h"
#include "util/private_file.h"
#include "util/quantity.h"

namespace nubo::cli::commands {
namespace {

// What --json writes. The platform writes these records with capitalised keys; here they take the
// snake_case keys every other JSON output uses.
struct BucketUsageJson {
  std::optional<std::int64_t> BytesLimit; // none: no limit
  std::int64_t BytesUsed = 0;
  std::int64_t Objects = 0;
};

struct BucketJson {
  std::string Name;
  std::string Namespace;
  util::Timestamp CreatedAt;
  std::map<std::string, std::string> Labels;
  std::optional<std::uint64_t> MaxSize; // bytes
  // None when the platform sent no usage for the bucket, the case the table shows as "<unknown>".
  std::optional<BucketUsageJson> Usage;
  std::string EndpointUrl;
};

// The keys are left out when they went to a file instead.
struct BucketCredentialsJson {
  std::string AccessKey;
  std::string SecretKey;
  std::string EndpointUrl;
  // Set only once the file has been written, and then both keys are empty; a reader of the JSON
  // can tell from which keys are present where the credentials went.
  std::string OutputFile;
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

// A specialisation has to sit in the namespace of its template, so the unnamed namespace is closed
// above and opened again below. The record types stay reachable by their qualified names within
// this source file.
template <> struct JsonFields<cli::commands::BucketUsageJson> {
  using Record = cli::commands::BucketUsageJson;
  static constexpr auto kList =
      std::tuple{JsonKey("bytes_limit", &Record::BytesLimit), JsonKey("bytes_used", &Record::BytesUsed),
                 JsonKey("objects", &Record::Objects)};
};

template <> struct JsonFields<cli::commands::BucketJson> {
  using Record = cli::commands::BucketJson;
  static constexpr auto kList = std::tuple{JsonKey("name", &Record::Name),
                                           JsonKey("namespace", &Record::Namespace),
                                           JsonKey("created_at", &Record::CreatedAt),
                                           JsonKey("labels", &Record::Labels),
                                           JsonKey("max_size", &Record::MaxSize),
                                           JsonKey("usage", &Record::Usage),
                                           JsonKey("endpoint_url", &Record::EndpointUrl)};
};

template <> struct JsonFields<cli::commands::BucketCredentialsJson> {
  using Record = cli::commands::BucketCredentialsJson;
  // The endpoint has no omit rule: it is written whether the keys are shown or saved.
  static constexpr auto kList = std::tuple{JsonKey("access_key", &Record::AccessKey, JsonRule::kOmitEmpty),
                                           JsonKey("secret_key", &Record::SecretKey, JsonRule::kOmitEmpty),
                                           JsonKey("endpoint_url", &Record::EndpointUrl),
                                           JsonKey("output_file", &Record::OutputFile, JsonRule::kOmitEmpty)};
};

} // namespace nubo::api

namespace nubo::cli::commands {
namespace {

constexpr std::string_view kInvalidName = "Please provide a valid name.\n";

// The name from the command line when given, else asked for once; both must match
// BucketNameValidation().
util::Result<std::string> bucketName(const std::optional<std::string>& given, std::string_view question,
                                     IoContext& io) {
  // A bad name on the command line fails at once instead of leading to the prompt. FullMatch needs
  // the whole string to fit, so a valid part inside a longer name is not enough.
  if (given) {
    if (!re2::RE2::FullMatch(*given, BucketNameValidation())) {
      PrintError(io.err,
                 "Please provide a valid name: the name must contain between 3-63 characters and only "
                 "lowercase alphanumeric characters, '-' or '.'\n");
      return util::Error("invalid bucket name");
    }
    return *given;
  }
  auto answer =
      StringPromptWithValidation(io, question, "name", BucketNameValidation(), "the BUCKET argument");
  // An answer-needed error is returned without this message; other prompt failures get it.
  if (!answer && !answer.Err().Is(AnswerNeededError())) {
    PrintError(io.err, kInvalidName);
  }
  return answer;
}

// Asks the platform until a free name is found; each check shows its own spinner line.
util::Result<std::string> availableName(const server::Server& s, std::string name, IoContext& io) {
  // The name returned may differ from the one passed in, since each new answer replaces it, so
  // callers must go on with the result.
  constexpr const char* kPrefix = "Verifying bucket name availability";
  Spinner spinner(io, kPrefix);
  while (true) {
    // One spinner serves all rounds, so it is reset before being shown again after a Failure().
    spinner.Reset(kPrefix);
    spinner.Show();
    server::BucketUniqueness uniqueness = s.IsBucketUnique(name);
    // Tested before `unique`, because a check that failed says nothing about whether the name is
    // free.
    if (uniqueness.error) {
      spinner.Failure();
      PrintMessage(io.out, "\n\nCannot verify bucket name availability: {}\n", uniqueness.error->Message());
      return *uniqueness.error;
    }
    if (uniqueness.unique) {
      spinner.Success();
      return name;
    }
    spinner.Failure();
    auto answer =
        StringPromptWithValidation(io, "The bucket name is already in use.\nPlease provide a different one",
                                   "name", BucketNameValidation(), "another BUCKET argument");
    // Without a usable answer the loop ends with the prompt's error; otherwise the new name goes
    // back to the top and is checked like the first.
    if (!answer) {
      if (!answer.Err().Is(AnswerNeededError())) {
        PrintError(io.err, kInvalidName);
      }
      return answer.Err();
    }
    name = std::move(*answer);
  }
}

// On a line of its own: the table with the keys, which the user must not lose, follows at once.
void printNotSaved(const util::Error& error, IoContext& io) {
  PrintError(io.err, "Cannot save your credentials to the specified file: {}\n", error.Message());
}

// Shows the new bucket's keys, saved to the file instead when one is named; a file that could not be
// written fails the command, the keys being shown all the same.
util::Status showNewKeys(const api::Bucket& bucket, const std::string& outputFile, IoContext& io) {
  // Copies, because the bucket is const and the table may have to show "-" in their place.
  std::string accessKey = bucket.Credentials.AccessKey;
  std::string secretKey = bucket.Credentials.SecretKey;
  // A default Status means success, so without an output file the function returns success.
  util::Status saved;
  if (!outputFile.empty()) {
    saved = detail::SaveOutputToFile(outputFile,
                                     fmt::format("ACCESS_KEY={}\nSECRET_KEY={}", accessKey, secretKey));
    if (saved) {
      PrintError(io.err, "Bucket credentials have been saved into the specified file.\n");
      // Blanked only after the write succeeded. Doing it earlier would lose the keys when the file
      // cannot be written, as the table below is then where the user gets them.
      accessKey = "-";
      secretKey = "-";
    } else {
      printNotSaved(saved.Err(), io);
    }
  }
  PrintTable(io, {{"NAME", "ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                  {bucket.Name, accessKey, secretKey, std::string(config::kObjectStorageEndpoint)}});
  return saved;
}

// Runs in a fixed order: a valid name, a free name, the creation, then the keys. Each step returns
// early on failure, so nothing is created until both name checks have passed.
util::Status create(const server::Server& s, const CreateBucketOptions& options, IoContext& io) {
  auto requested =
      bucketName(options.name,
                 "Enter a name between 3-63 characters, using only lowercase alphanumeric characters, "
                 "'-' or '.' (examples: 'bucket.company.com', '01-bucket-company')",
                 io);
  if (!requested) {
    return requested.Err();
  }
  // From here on `name` counts, not `requested`: the user may have typed another one after a
  // clash.
  auto name = availableName(s, *requested, io);
  if (!name) {
    return name.Err();
  }

  PrintMessage(io.out, "\nCreating the following S3 bucket:\n\n");
  PrintTable(io, {{"NAME", "ACCESS"}, {*name, "private"}});
  PrintMessage(io.out, "\n");

  auto created = SpinnerStep(io, "Creating bucket", {fmt::format("\nCannot create bucket '{}': ", *name), ""},
                             [&] { return s.CreateBucket(*name); });
  if (!created) {
    return created.Err();
  }
  PrintMessage(io.out, "\nBucket '{}' has been created. You can now use an S3 client to connect to it.\n\n",
               *name);
  // The bucket exists, but the file the user asked for may not have been written.
  return showNewKeys(*created, options.outputFile, io);
}

// The one request sent here is the deletion itself, after the confirmation. Whether the bucket
// exists is not asked beforehand; a refusal by the platform comes back as the error of that step.
util::Status destroy(const server::Server& s, const DestroyBucketOptions& options, IoContext& io) {
  auto name = bucketName(options.name, "Enter the bucket name", io);
  if (!name) {
    return name.Err();
  }
  PrintMessage(
      io.out,
      "You are about to destroy your '{}' S3 bucket.\n\nThis action will permanently delete all your data!\n",
      *name);
  // `force` is handled inside the call, so the warning above is printed with it too. A refusal
  // comes back as a failed status and ends the command before the deletion.
  if (auto confirmed = ConfirmDestruction(io, options.force, "\nOperation cancelled\n"); !confirmed) {
    return confirmed;
  }

  auto destroyed =
      SpinnerStep(io, "Destroying S3 bucket", {fmt::format("\nCannot destroy S3 bucket '{}': ", *name)},
                  [&] { return s.DestroyBucket(*name); });
  if (!destroyed) {
    return destroyed;
  }
  PrintMessage(io.out, "\nS3 bucket '{}' has been destroyed.\n", *name);
  return {};
}

// The keys are fetched first and then go to the file or to standard output, as text or as JSON. A
// failed write falls through to the output branch, so it still shows the keys but returns the
// failure.
util::Status getCredentials(const server::Server& s, const BucketCredentialsOptions& options, IoContext& io) {
  auto name = bucketName(options.name, "Enter the bucket name", io);
  if (!name) {
    return name.Err();
  }
  auto keys = SpinnerStep(io, "Getting credentials for S3 bucket", {"\nCannot get S3 credentials: "},
                          [&] { return s.GetBucketCredentials(*name); });
  if (!keys) {
    return keys.Err();
  }
  // Under --json standard output is kept for the document alone.
  if (!io.settings.json) {
    PrintMessage(io.out, "\n");
  }

  util::Status saved;
  if (!options.outputFile.empty()) {
    // This file has a third line with the endpoint, where the one written by showNewKeys() has
    // just the two keys.
    saved = detail::SaveOutputToFile(
        options.outputFile, fmt::format("ACCESS_KEY={}\nSECRET_KEY={}\nENDPOINT_URL={}", keys->AccessKey,
                                        keys->SecretKey, config::kObjectStorageEndpoint));
    // The keys are passed empty and so left out: the document holds only endpoint_url and
    // output_file.
    if (saved && io.settings.json) {
      PrintJson(io.out, api::EncodeJson(BucketCredentialsJson{
                            {}, {}, std::string(config::kObjectStorageEndpoint), options.outputFile}));
      return {};
    }
    if (saved) {
      PrintMessage(io.out, "Bucket credentials have been saved into the specified file.\n");
      return {};
    }
    printNotSaved(saved.Err(), io);
  }
  // Also when the file could not be written: the keys must not be lost.
  if (io.settings.json) {
    // With the last field empty, output_file is left out, which tells a JSON reader that the keys
    // were not saved.
    PrintJson(io.out,
              api::EncodeJson(BucketCredentialsJson{
                  keys->AccessKey, keys->SecretKey, std::string(config::kObjectStorageEndpoint), {}}));
    // A successful write has already returned above, so this is either the initial success, when
    // no file was named, or the write's failure.
    return saved;
  }
  PrintTable(io, {{"ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                  {keys->AccessKey, keys->SecretKey, std::string(config::kObjectStorageEndpoint)}});
  return saved;
}

// The listed buckets with their sizes as numbers of bytes: an unreadable or missing size limit, and
// the -1 of "no limit", are null.
std::string encodeBucketsJson(const std::vector<api::ObjectBucket>& buckets) {
  std::vector<BucketJson> records;
  records.reserve(buckets.size());
  for (const api::ObjectBucket& bucket : buckets) {
    BucketJson& record = records.emplace_back();
    record.Name = bucket.Name;
    record.Namespace = bucket.Namespace;
    record.CreatedAt = bucket.CreatedAt;
    record.Labels = bucket.Labels;
    if (bucket.MaxSize) {
      // A limit that does not parse leaves this one field unset instead of failing the whole
      // listing. MultipleOf(1) asks for the quantity in single bytes.
      if (auto quantity = util::ParseQuantity(*bucket.MaxSize)) {
        record.MaxSize = quantity->MultipleOf(1);
      }
    }
    if (bucket.Usage) {
      const api::BucketUsageInfo& usage = *bucket.Usage;
      // Only -1 becomes null; a limit of 0 stays 0. Wrapping the number in std::optional gives
      // both arms of the conditional a common type, which a bare integer and nullopt lack.
      record.Usage = BucketUsageJson{usage.BytesLimit == -1 ? std::nullopt : std::optional(usage.BytesLimit),
                                     usage.BytesUsed, usage.Objects};
    }
    record.EndpointUrl = config::kObjectStorageEndpoint;
  }
  return api::EncodeJson(records);
}

util::Status listForAccount(const server::Server& s, IoContext& io) {
  auto buckets = SpinnerStep(io, "Listing account S3 buckets", {"\nCannot list S3 buckets: "},
                             [&] { return s.ListBuckets(); });
  if (!buckets) {
    return buckets.Err();
  }
  // Tested before the first blank line and table, so the JSON is not mixed with text meant for
  // people.
  if (io.settings.json) {
    PrintJson(io.out, encodeBucketsJson(*buckets));
    return {};
  }
  PrintMessage(io.out, "\n");

  Table rows = {{"NAME", "CREATED AT", "USAGE", "OBJECTS"}};
  for (const api::ObjectBucket& bucket : *buckets) {
    // Kept when the platform sent no usage, so that missing figures are not taken for an empty
    // bucket, which shows "0.000G" and 0 objects.
    std::string usage = "<unknown>";
    std::string objects = "<unknown>";
    if (bucket.Usage) {
      usage = detail::FormatBucketUsage(bucket.Usage->BytesLimit, bucket.Usage->BytesUsed);
      objects = std::to_string(bucket.Usage->Objects);
    }
    rows.push_back({bucket.Name, FormatDateTime(bucket.CreatedAt), usage, objects});
  }
  PrintTable(io, rows);
  // The endpoint is the same for all buckets, so the table gives it once below, while the JSON
  // repeats it in each record.
  PrintMessage(io.out, "\nEndpoint URL: {}\n", config::kObjectStorageEndpoint);
  return {};
}

} // namespace

namespace detail {

std::string FormatBucketUsage(std::int64_t bytesLimit, std::int64_t bytesUsed) {
  std::string percentage;
  // A limit under 100 bytes has no whole hundredth to divide by; -1 (no limit) falls here too.
  if (const std::int64_t hundredth = bytesLimit / 100; hundredth > 0) {
    // Dividing by a hundredth of the limit avoids computing bytesUsed * 100, which could overflow.
    // Fractions are dropped: with a limit of 5000000000 and 1234000000 used, the hundredth is
    // 50000000 and 24.68 becomes 24, giving "1.234G (24%)". Use above the limit shows more than
    // 100%.
    percentage = fmt::format("({}%)", bytesUsed / hundredth);
  }
  // Gigabytes are decimal, 1e9 bytes. Without a share the text still ends with the space.
  return fmt::format("{:.3f}G {}", static_cast<double>(bytesUsed) / 1e9, percentage);
}

util::Status SaveOutputToFile(const std::string& path, const std::string& text) {
  return util::WritePrivateFile(path, text);
}

} // namespace detail

// `s` starts out null and is dereferenced unchecked in all four handlers, so it must be set before
// one is called and the server must outlive the call.
Outcome BucketsCommand::Create(const CreateBucketOptions& options, IoContext& io) const {
  return Ended(io.err, create(*s, options, io));
}

Outcome BucketsCommand::Destroy(const DestroyBucketOptions& options, IoContext& io) const {
  return Ended(io.err, destroy(*s, options, io));
}

Outcome BucketsCommand::GetCredentials(const BucketCredentialsOptions& options, IoContext& io) const {
  return Ended(io.err, getCredentials(*s, options, io));
}

Outcome BucketsCommand::ListForAccount(IoContext& io) const { return Ended(io.err, listForAccount(*s, io)); }

} // namespace nubo::cli::commands
