#include "cli/commands/buckets.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <re2/re2.h>

#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "cli/table.h"
#include "config/build_settings.h"
#include "util/private_file.h"

namespace nubo::cli::commands {
namespace {

constexpr std::string_view kInvalidName = "Please provide a valid name.\n";

// The name from the command line when given, else asked for once; both must match
// BucketNameValidation.
util::Result<std::string> bucketName(const std::optional<std::string>& given, std::string_view question,
                                     IoContext& io) {
  if (given) {
    if (!re2::RE2::FullMatch(*given, BucketNameValidation)) {
      PrintError(io.err,
                 "Please provide a valid name: the name must contain between 3-63 characters and only "
                 "lowercase alphanumeric characters, '-' or '.'\n");
      return util::Error("invalid bucket name");
    }
    return *given;
  }
  auto answer = StringPromptWithValidation(io, question, "name", BucketNameValidation);
  if (!answer) {
    PrintError(io.err, kInvalidName);
  }
  return answer;
}

// Asks the platform until a free name is found; each check shows its own spinner line.
util::Result<std::string> availableName(const server::Server& s, std::string name, IoContext& io) {
  constexpr const char* kPrefix = "Verifying bucket name availability";
  Spinner spinner(io.out, kPrefix);
  while (true) {
    spinner.Reset(kPrefix);
    spinner.Show();
    server::BucketUniqueness uniqueness = s.IsBucketUnique(name);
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
                                   "name", BucketNameValidation);
    if (!answer) {
      PrintError(io.err, kInvalidName);
      return answer.Err();
    }
    name = std::move(*answer);
  }
}

// On a line of its own: the table with the keys, which the user must not lose, follows at once.
void printNotSaved(const util::Error& error, IoContext& io) {
  PrintError(io.err, "Cannot save your credentials to the specified file: {}\n", error.Message());
}

} // namespace

namespace detail {

std::string formatBucketUsage(std::int64_t bytesLimit, std::int64_t bytesUsed) {
  std::string percentage;
  // A limit under 100 bytes has no whole hundredth to divide by; -1 (no limit) falls here too.
  if (const std::int64_t hundredth = bytesLimit / 100; hundredth > 0) {
    percentage = fmt::format("({}%)", bytesUsed / hundredth);
  }
  return fmt::format("{:.3f}G {}", static_cast<double>(bytesUsed) / 1e9, percentage);
}

util::Status saveOutputToFile(const std::string& path, const std::string& text) {
  return util::WritePrivateFile(path, text);
}

} // namespace detail

util::Status BucketsCommand::Create(const CreateBucketOptions& options, IoContext& io) const {
  auto requested =
      bucketName(options.name,
                 "Enter a name between 3-63 characters, using only lowercase alphanumeric characters, "
                 "'-' or '.' (examples: 'bucket.company.com', '01-bucket-company')",
                 io);
  if (!requested) {
    return requested.Err();
  }
  auto name = availableName(*s, *requested, io);
  if (!name) {
    return name.Err();
  }

  PrintMessage(io.out, "\nCreating the following S3 bucket:\n\n");
  PrintTable(io, {{"NAME", "ACCESS"}, {*name, "private"}});
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, "Creating bucket");
  spinner.Show();
  auto created = s->CreateBucket(*name);
  if (!created) {
    spinner.Failure();
    PrintError(io.err, "\nCannot create bucket '{}': {}", *name, created.Err().Message());
    return created.Err();
  }
  spinner.Success();
  PrintMessage(io.out, "\nBucket '{}' has been created. You can now use an S3 client to connect to it.\n\n",
               *name);

  const api::Bucket& bucket = created->Data;
  std::string accessKey = bucket.Credentials.AccessKey;
  std::string secretKey = bucket.Credentials.SecretKey;
  util::Status saved;
  if (!options.outputFile.empty()) {
    saved = detail::saveOutputToFile(options.outputFile,
                                     fmt::format("ACCESS_KEY={}\nSECRET_KEY={}", accessKey, secretKey));
    if (saved) {
      PrintError(io.err, "Bucket credentials have been saved into the specified file.\n");
      accessKey = "-";
      secretKey = "-";
    } else {
      printNotSaved(saved.Err(), io);
    }
  }
  PrintTable(io, {{"NAME", "ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                  {bucket.Name, accessKey, secretKey, std::string(config::ObjectStorageEndpoint)}});
  // The bucket exists, but the file the user asked for was not written.
  return saved;
}

util::Status BucketsCommand::Destroy(const DestroyBucketOptions& options, IoContext& io) const {
  auto name = bucketName(options.name, "Enter the bucket name", io);
  if (!name) {
    return name.Err();
  }
  PrintMessage(
      io.out,
      "You are about to destroy your '{}' S3 bucket.\n\nThis action will permanently delete all your data!\n",
      *name);
  if (!options.force) {
    auto answer = StringPrompt(io, "\nAre you sure you want to continue [yes/no]?", false);
    if (!answer || *answer != "yes") {
      PrintMessage(io.out, "\nOperation cancelled\n");
      return util::Error("operation cancelled");
    }
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, "Destroying S3 bucket");
  spinner.Show();
  if (auto destroyed = s->DestroyBucket(*name); !destroyed) {
    spinner.Failure();
    PrintError(io.err, "\nCannot destroy S3 bucket '{}': {}\n", *name, destroyed.Err().Message());
    return destroyed;
  }
  spinner.Success();
  PrintMessage(io.out, "\nS3 bucket '{}' has been destroyed.\n", *name);
  return {};
}

util::Status BucketsCommand::GetCredentials(const BucketCredentialsOptions& options, IoContext& io) const {
  auto name = bucketName(options.name, "Enter the bucket name", io);
  if (!name) {
    return name.Err();
  }

  Spinner spinner(io.out, "Getting credentials for S3 bucket");
  spinner.Show();
  auto credentials = s->GetBucketCredentials(*name);
  if (!credentials) {
    spinner.Failure();
    PrintError(io.err, "\nCannot get S3 credentials: {}\n", credentials.Err().Message());
    return credentials.Err();
  }
  spinner.Success();
  PrintMessage(io.out, "\n");

  const api::BucketCredentials& keys = credentials->Data;
  util::Status saved;
  if (!options.outputFile.empty()) {
    saved = detail::saveOutputToFile(
        options.outputFile, fmt::format("ACCESS_KEY={}\nSECRET_KEY={}\nENDPOINT_URL={}", keys.AccessKey,
                                        keys.SecretKey, config::ObjectStorageEndpoint));
    if (saved) {
      PrintMessage(io.out, "Bucket credentials have been saved into the specified file.\n");
      return {};
    }
    printNotSaved(saved.Err(), io);
  }
  PrintTable(io, {{"ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                  {keys.AccessKey, keys.SecretKey, std::string(config::ObjectStorageEndpoint)}});
  return saved;
}

util::Status BucketsCommand::ListForAccount(IoContext& io) const {
  Spinner spinner(io.out, "Listing account S3 buckets");
  spinner.Show();
  auto buckets = s->ListBuckets();
  if (!buckets) {
    spinner.Failure();
    PrintError(io.err, "\nCannot list S3 buckets: {}\n", buckets.Err().Message());
    return buckets.Err();
  }
  spinner.Success();
  PrintMessage(io.out, "\n");

  Table rows = {{"NAME", "CREATED AT", "USAGE", "OBJECTS"}};
  for (const api::ObjectBucket& bucket : buckets->Data) {
    std::string usage = "<unknown>";
    std::string objects = "<unknown>";
    if (bucket.Usage) {
      usage = detail::formatBucketUsage(bucket.Usage->BytesLimit, bucket.Usage->BytesUsed);
      objects = std::to_string(bucket.Usage->Objects);
    }
    rows.push_back({bucket.Name, FormatDateTime(bucket.CreatedAt), usage, objects});
  }
  PrintTable(io, rows);
  PrintMessage(io.out, "\nEndpoint URL: {}\n", config::ObjectStorageEndpoint);
  return {};
}

} // namespace nubo::cli::commands
