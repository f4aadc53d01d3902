// buckets create, destroy, credentials and list, run as the real executable against the mock platform.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/table.h"
#include "config/build_settings.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/spinner_output.h"
#include "support/table_text.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kEndpoint(config::kObjectStorageEndpoint);
constexpr const char* kInvalidArgument =
    "Please provide a valid name: the name must contain between 3-63 characters "
    "and only lowercase alphanumeric characters, '-' or '.'\n";
constexpr const char* kCreatePrompt =
    "Enter a name between 3-63 characters, using only lowercase alphanumeric "
    "characters, '-' or '.' (examples: 'bucket.company.com', '01-bucket-company'): ";

fs::perms permsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

struct BucketPlatform {
  MockPlatform mock;
  BucketPlatform() {
    mock.AcceptAnyToken();
    mock.OnPrefix("GET", "/v1/buckets/name/", [](const RecordedRequest& r) {
      if (r.path.ends_with("/uniqueness")) {
        return MockResponse::Json(200, MockPlatform::Envelope(200, nullptr));
      }
      return MockResponse::Json(
          200, MockPlatform::Envelope(200, Json{{"AccessKey", "AK1"}, {"SecretKey", "SK1"}}));
    });
    mock.On("POST", "/v1/buckets", [](const RecordedRequest& r) {
      Json bucket = {{"Name", r.JsonBody().value("name", "")},
                     {"Credentials", {{"AccessKey", "AK1"}, {"SecretKey", "SK1"}}}};
      return MockResponse::Json(201, MockPlatform::Envelope(201, bucket));
    });
  }
};

struct BucketRun {
  BucketPlatform platform;
  NuboRun nubo;
  BucketRun() { nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1"); }
};

TEST(BucketsCreate, ShowsTheKeysWithoutAnOutputFile) {
  BucketRun run;
  ProcessResult r = run.nubo({"buckets", "create", "my.bucket-1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Settled(r.out).rfind("Verifying bucket name availability    successful\n", 0), 0u) << r.out;
  const std::string announced = "\nCreating the following S3 bucket:\n\n" +
                                TableText({{"NAME", "ACCESS"}, {"my.bucket-1", "private"}}) + "\n\r";
  EXPECT_EQ(After(r.out, "Verifying bucket name availability    successful\n").rfind(announced, 0), 0u)
      << r.out;
  EXPECT_EQ(After(r.out, "Creating bucket    successful\n"),
            "\nBucket 'my.bucket-1' has been created. You can now use an S3 client to connect to it.\n\n" +
                TableText({{"NAME", "ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                           {"my.bucket-1", "AK1", "SK1", kEndpoint}}));
  const auto requests = run.platform.mock.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().JsonBody()["name"], "my.bucket-1");
}

TEST(BucketsCreate, TakenNameAsksForAnotherWithAFreshSpinner) {
  BucketRun run;
  run.platform.mock.On("GET", "/v1/buckets/name/taken/uniqueness", [](const RecordedRequest&) {
    return MockResponse::Json(409, MockPlatform::Envelope(409, nullptr, "exists"));
  });
  ProcessResult r = run.nubo({"s3", "create", "taken"}, "free-one\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string second = After(r.out, "Verifying bucket name availability    failed\n");
  EXPECT_EQ(second.rfind("The bucket name is already in use.\nPlease provide a different one: ", 0), 0u)
      << r.out;
  EXPECT_NE(second.find("Verifying bucket name availability    successful\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bucket 'free-one' has been created."), std::string::npos) << r.out;
  EXPECT_EQ(run.platform.mock.Hits("GET", "/v1/buckets/name/free-one/uniqueness"), 1u);

  ProcessResult invalid = run.nubo({"s3", "create", "taken"}, "Bad_Name\n");
  EXPECT_EQ(invalid.exitCode, 1);
  EXPECT_EQ(invalid.err, "Please provide a valid name.\n");
  EXPECT_EQ(run.platform.mock.Hits("POST", "/v1/buckets"), 1u);
}

TEST(BucketsCreate, OutputFileHoldsTheKeysOwnerOnly) {
  const struct {
    const char* name;
    const char* existing; // nullptr: no file before
  } cases[] = {{"new file", nullptr}, {"longer file readable by all", "ACCESS_KEY=old-and-much-longer\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BucketRun run;
    const fs::path file = run.nubo.Home() / "creds.txt";
    if (c.existing != nullptr) {
      std::ofstream(file) << c.existing;
      fs::permissions(file, fs::perms(0644));
    }
    ProcessResult r = run.nubo({"buckets", "create", "-o", file.string(), "my-bucket"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Bucket credentials have been saved into the specified file.\n");
    EXPECT_EQ(ReadFile(file), "ACCESS_KEY=AK1\nSECRET_KEY=SK1");
    EXPECT_EQ(permsOf(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(After(r.out, "can now use an S3 client to connect to it.\n\n"),
              TableText({{"NAME", "ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                         {"my-bucket", "-", "-", kEndpoint}}));
  }
}

TEST(BucketsCreate, UnwritableOutputFileShowsTheKeysAndFails) {
  BucketRun run;
  const fs::path file = run.nubo.Home() / "missing" / "creds.txt";
  ProcessResult r = run.nubo({"buckets", "create", "--output-file", file.string(), "my-bucket"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot save your credentials to the specified file: open " + file.string() +
                       ": no such file or directory\n");
  EXPECT_EQ(After(r.out, "can now use an S3 client to connect to it.\n\n"),
            TableText({{"NAME", "ACCESS KEY", "SECRET KEY", "ENDPOINT URL"},
                       {"my-bucket", "AK1", "SK1", kEndpoint}}));
}

TEST(BucketsCreate, PlatformRefusal) {
  BucketRun run;
  run.platform.mock.On("POST", "/v1/buckets", [](const RecordedRequest&) {
    return MockResponse::Json(403, MockPlatform::Envelope(403, nullptr, "bucket quota reached"));
  });
  ProcessResult r = run.nubo({"buckets", "create", "my-bucket"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\nCannot create bucket 'my-bucket': bucket quota reached");
  EXPECT_NE(r.out.find("Creating bucket    failed\n"), std::string::npos) << r.out;
}

TEST(BucketsNames, InvalidNamesAreRefusedBeforeAnyCall) {
  BucketRun run;
  for (const char* name : {"ab", "My-Bucket", "under_score"}) {
    for (const char* command : {"create", "destroy", "credentials"}) {
      ProcessResult r = run.nubo({"buckets", command, name});
      EXPECT_EQ(r.exitCode, 1) << command << " " << name;
      EXPECT_EQ(r.err, kInvalidArgument) << command << " " << name;
    }
  }
  ProcessResult prompted = run.nubo({"buckets", "create"}, "x\n");
  EXPECT_EQ(prompted.exitCode, 1);
  EXPECT_EQ(prompted.out, kCreatePrompt);
  EXPECT_EQ(prompted.err, "Please provide a valid name.\n");
  ProcessResult noInput = run.nubo({"buckets", "destroy"});
  EXPECT_EQ(noInput.exitCode, 1);
  EXPECT_EQ(noInput.out, "Enter the bucket name: ");
  EXPECT_EQ(noInput.err, "Please provide a valid name.\n");

  const auto requests = run.platform.mock.Requests();
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/v1/_token/valid") << request.method << " " << request.target;
  }
}

TEST(BucketsDestroy, ConfirmationDecides) {
  constexpr const char* kWarning =
      "You are about to destroy your 'old-bucket' S3 bucket.\n\nThis action will "
      "permanently delete all your data!\n";
  constexpr const char* kQuestion = "\nAre you sure you want to continue [yes/no]?: ";
  BucketRun run;
  run.platform.mock.On("DELETE", "/v1/buckets/name/old-bucket", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, nullptr));
  });

  for (const char* answer : {"no\n", "YES\n", "y\n", ""}) {
    ProcessResult declined = run.nubo({"buckets", "destroy", "old-bucket"}, answer);
    EXPECT_EQ(declined.exitCode, 1) << answer;
    EXPECT_EQ(declined.out, std::string(kWarning) + kQuestion + "\nOperation cancelled\n") << answer;
    EXPECT_EQ(declined.err, "") << answer;
  }
  EXPECT_EQ(run.platform.mock.Hits("DELETE", "/v1/buckets/name/old-bucket"), 0u);

  ProcessResult confirmed = run.nubo({"buckets", "destroy", "old-bucket"}, "yes\n");
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out.rfind(std::string(kWarning) + kQuestion + "\n\r", 0), 0u) << confirmed.out;
  EXPECT_EQ(After(confirmed.out, "Destroying S3 bucket    successful\n"),
            "\nS3 bucket 'old-bucket' has been destroyed.\n");

  ProcessResult forced = run.nubo({"buckets", "destroy", "--force", "old-bucket"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.out.rfind(std::string(kWarning) + "\n\r", 0), 0u) << forced.out;
  EXPECT_EQ(run.platform.mock.Hits("DELETE", "/v1/buckets/name/old-bucket"), 2u);

  run.platform.mock.On("DELETE", "/v1/buckets/name/old-bucket", [](const RecordedRequest&) {
    return MockResponse::Json(404, MockPlatform::Envelope(404, nullptr, "bucket not found"));
  });
  ProcessResult failed = run.nubo({"buckets", "destroy", "--force", "old-bucket"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "\nCannot destroy S3 bucket 'old-bucket': bucket not found\n");
  EXPECT_NE(failed.out.find("Destroying S3 bucket    failed\n"), std::string::npos) << failed.out;
}

TEST(BucketsCredentials, TableOrFile) {
  const cli::Table keys = {{"ACCESS KEY", "SECRET KEY", "ENDPOINT URL"}, {"AK1", "SK1", kEndpoint}};
  BucketRun run;
  ProcessResult shown = run.nubo({"buckets", "credentials", "my-bucket"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(After(shown.out, "Getting credentials for S3 bucket    successful\n"), "\n" + TableText(keys));

  const fs::path file = run.nubo.Home() / "s3.env";
  std::ofstream(file) << "stale content that is longer than the new one, to be replaced entirely";
  fs::permissions(file, fs::perms(0644));
  ProcessResult saved = run.nubo({"buckets", "credentials", "-o", file.string(), "my-bucket"});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(saved.err, "");
  EXPECT_EQ(After(saved.out, "Getting credentials for S3 bucket    successful\n"),
            "\nBucket credentials have been saved into the specified file.\n");
  EXPECT_EQ(ReadFile(file), "ACCESS_KEY=AK1\nSECRET_KEY=SK1\nENDPOINT_URL=" + kEndpoint);
  EXPECT_EQ(permsOf(file), fs::perms::owner_read | fs::perms::owner_write);

  const fs::path missing = run.nubo.Home() / "missing" / "s3.env";
  ProcessResult unwritable = run.nubo({"buckets", "credentials", "-o", missing.string(), "my-bucket"});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_EQ(unwritable.err, "Cannot save your credentials to the specified file: open " + missing.string() +
                                ": no such file or directory\n");
  EXPECT_EQ(After(unwritable.out, "Getting credentials for S3 bucket    successful\n"),
            "\n" + TableText(keys));
}

TEST(BucketsCredentials, PlatformFailure) {
  BucketRun run;
  run.platform.mock.On("GET", "/v1/buckets/name/my-bucket/credentials", [](const RecordedRequest&) {
    return MockResponse::Json(404, MockPlatform::Envelope(404, nullptr, "bucket not found"));
  });
  ProcessResult r = run.nubo({"buckets", "credentials", "my-bucket"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\nCannot get S3 credentials: bucket not found\n");
  EXPECT_EQ(After(r.out, "Getting credentials for S3 bucket    failed\n"), "");
}

TEST(BucketsList, UsageCellsAndEndpointLine) {
  BucketRun run;
  const Json buckets = Json::array({
      Json{{"Name", "limited"},
           {"CreatedAt", "2024-03-20T07:52:44Z"},
           {"Usage", {{"BytesLimit", 10'000'000'000LL}, {"bytes_used", 1'500'000'000LL}, {"objects", 42}}}},
      Json{{"Name", "unlimited"},
           {"CreatedAt", "2024-03-21T10:00:00Z"},
           {"Usage", {{"byteslimit", -1}, {"bytes_used", 1'234'000'000LL}, {"objects", 7}}}},
      Json{{"Name", "tiny-limit"},
           {"CreatedAt", "2024-03-22T10:00:00Z"},
           {"Usage", {{"BytesLimit", 50}, {"bytes_used", 40}, {"objects", 1}}}},
      Json{{"Name", "no-usage"}, {"CreatedAt", "2024-03-23T10:00:00Z"}},
  });
  run.platform.mock.On("GET", "/v1/buckets", [&](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, buckets));
  });
  ProcessResult r = run.nubo({"s3", "ls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(After(r.out, "Listing account S3 buckets    successful\n"),
            "\n" +
                TableText({{"NAME", "CREATED AT", "USAGE", "OBJECTS"},
                           {"limited", "2024-03-20 07:52:44", "1.500G (15%)", "42"},
                           {"unlimited", "2024-03-21 10:00:00", "1.234G ", "7"},
                           {"tiny-limit", "2024-03-22 10:00:00", "0.000G ", "1"},
                           {"no-usage", "2024-03-23 10:00:00", "<unknown>", "<unknown>"}}) +
                "\nEndpoint URL: " + kEndpoint + "\n");

  run.platform.mock.On("GET", "/v1/buckets", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
  });
  ProcessResult none = run.nubo({"buckets", "list"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(After(none.out, "Listing account S3 buckets    successful\n"),
            "\n" + TableText({{"NAME", "CREATED AT", "USAGE", "OBJECTS"}}) + "\nEndpoint URL: " + kEndpoint +
                "\n");

  run.platform.mock.On("GET", "/v1/buckets", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "storage offline"));
  });
  ProcessResult failed = run.nubo({"buckets", "list"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "\nCannot list S3 buckets: storage offline\n");
}

} // namespace
} // namespace nubo::testing
