// volumes create, destroy, list and resize, run as the real executable against the mock platform.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/spinner_output.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// A table's header line: each padded cell in bold.
std::string header(const std::vector<std::string>& cells) {
  // Cells must arrive already padded, because the bold codes wrap the padding as well as the name:
  // header({"NAME  "}) gives "\x1b[1mNAME  \x1b[0m\n". A change in column width therefore has to
  // be made in the strings passed in.
  std::string line;
  for (const std::string& cell : cells) {
    line += "\x1b[1m" + cell + "\x1b[0m";
  }
  return line + "\n";
}

// The volume `data` of project "shop" as the platform describes it, and its table.
Json volume(const std::string& size = "10G", Json usedBy = Json::array({"db", "web"})) {
  // The fields are raw platform values, which the command formats before printing: 1'500'000'000
  // bytes become "1.500G", the percentage string "15" becomes "(15%)", and the timestamp loses its
  // "T" and "Z". Changing a default here means changing kVolumeRow too.
  return Json{{"id", "v-1"},
              {"name", "data"},
              {"project", "shop"},
              {"created_at", "2024-03-20T07:52:44Z"},
              {"size", size},
              {"usage_bytes", 1'500'000'000},
              {"usage_percentage", "15"},
              {"used_by", std::move(usedBy)}};
}
// Each column is as wide as its longest cell plus two spaces. "2024-03-20 07:52:44" has 19
// characters, so "CREATED AT" is padded to 21; "1.500G (15%)" has 12, so "USAGE" is padded to 14.
// These widths hold only for a table whose single row is kVolumeRow.
const std::string kVolumeHeader =
    header({"PROJECT  ", "NAME  ", "CREATED AT           ", "SIZE  ", "USAGE         ", "USED BY  "});
// This is volume() with its default arguments, rendered with the column widths of kVolumeHeader,
// trailing padding included. The used_by array is joined with commas and no spaces.
constexpr const char* kVolumeRow = "shop     data  2024-03-20 07:52:44  10G   1.500G (15%)  db,web   \n";

// Expected when the bad name came as an argument. A bad name typed at the prompt gets a shorter
// message, which the refusal table below spells out.
constexpr const char* kInvalidName =
    "Please provide a valid name: the name must contain only lowercase alphanumeric characters or '-'\n";
// Size prompts go to standard error and end without a newline, so whatever is written to standard
// error next follows on the same line.
constexpr const char* kCreateSizeLabel = "Enter the new volume size in gigabytes (min 1, max 100): ";
constexpr const char* kCreateSizeRefused = "Invalid size. Minimum is 1G, maximum is 100G.\n";
// Unlike the size prompt, this question is expected on standard output, where it directly follows
// the data loss warning.
constexpr const char* kConfirm = "\nAre you sure you want to continue [yes/no]?: ";
// Printed when a command needs a project and no -p was given. The name in brackets comes from the
// default project route of VolumePlatform.
constexpr const char* kDefaultProject =
    "No project name has been specified, your default project will be used (shop).\n";

// The same status goes into the HTTP response and into the JSON envelope, so the two cannot
// disagree in a test.
MockResponse envelope(int status, Json data, const std::string& message = "") {
  return MockResponse::Json(status, MockPlatform::Envelope(status, std::move(data), message));
}

// A logged-in platform (account "acc-1", default project "shop") where project "shop" holds the
// volume `data` and every volume operation succeeds unless a test replaces its route.
struct VolumePlatform {
  MockPlatform mock;
  NuboRun nubo;

  VolumePlatform() {
    // The login check has to pass first, or the commands would fail before reaching the volume
    // routes.
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return envelope(200, Json{{"name", "shop"}, {"is_default", true}});
    });
    // Destroy and resize look the volume up here before they change it. The size "10G" in this
    // answer is what makes 11 the smallest size that resize accepts.
    mock.On("GET", "/v1/volumes/shop/data", [](const RecordedRequest&) { return envelope(200, volume()); });
    mock.On("POST", "/v1/volumes", [](const RecordedRequest&) { return envelope(201, nullptr); });
    mock.On("DELETE", "/v1/volumes", [](const RecordedRequest&) { return envelope(200, nullptr); });
    // The reply describes the volume after the change, hence "20G" and not the "10G" of the
    // lookup. Its used_by list still names two services, which leads to the restart hint in the
    // resize message.
    mock.On("POST", "/v1/volumes/resize",
            [](const RecordedRequest&) { return envelope(200, volume("20G")); });
    // The mock's address is written to the client's configuration, so the executable sends its
    // requests to this mock.
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  }

  // Replaces the constructor's route when method and path are the same, or adds a new one, as the
  // list tests do. The response is captured by value, so every matching request gets the same
  // answer after this call has returned. Call it before Run.
  void Answer(const std::string& method, const std::string& path, MockResponse response) {
    mock.On(method, path, [response](const RecordedRequest&) { return response; });
  }

  // An absent input and an empty one mean different things in these tests: "" stands for a prompt
  // that gets no answer, while std::nullopt is passed where no question is expected.
  ProcessResult Run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    args.insert(args.begin(), "volumes");
    return nubo(std::move(args), std::move(input));
  }

  // Gives the decoded bodies in the order in which the mock recorded them, for exact matches of
  // method and path. Comparing the whole vector thus checks the number of requests as well as
  // their content.
  std::vector<Json> Bodies(const std::string& method, const std::string& path) const {
    std::vector<Json> found;
    for (const RecordedRequest& r : mock.Requests()) {
      if (r.method == method && r.path == path) {
        found.push_back(r.JsonBody());
      }
    }
    return found;
  }

  // Only the login check reached the platform.
  bool OnlyTokenChecked() const {
    // True as well when nothing was recorded, so a command that stops before the login check also
    // passes.
    for (const RecordedRequest& r : mock.Requests()) {
      if (r.path != "/v1/_token/valid") {
        return false;
      }
    }
    return true;
  }
};

TEST(VolumesCreate, InTheDefaultProjectWithAPromptedSize) {
  VolumePlatform platform;
  ProcessResult r = platform.Run({"create", "data"}, "5\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The run succeeds, yet standard error is not empty, because the size question is written there.
  EXPECT_EQ(r.err, kCreateSizeLabel);
  // Here the headings are wider than the values, so "5G" is padded to the six characters of "SIZE
  // ". The answer "5" is shown with its unit.
  EXPECT_EQ(Settled(r.out), std::string(kDefaultProject) + "\nCreating the following persistent volume:\n\n" +
                                header({"PROJECT  ", "NAME  ", "SIZE  "}) + "shop     data  5G    \n" +
                                "\nCreating volume    successful\n"
                                "\nVolume 'data' has been created. You can now mount it on your services via "
                                "the compose file.\n");
  // The size is sent as a plain number, without the "G" of the table. The parentheses around
  // Json{...} are needed because the preprocessor does not treat braces as grouping, and the
  // commas would otherwise split the macro's arguments.
  EXPECT_EQ(platform.Bodies("POST", "/v1/volumes"),
            std::vector<Json>{(Json{{"name", "data"}, {"project", "shop"}, {"size", 5}})});
}

TEST(VolumesCreate, WithProjectAndSizeFlagsAndAPromptedName) {
  VolumePlatform platform;
  // 100 is the largest size accepted; the refusal cases below try 101. Only the name is missing
  // from the arguments, so the single input line answers the name prompt.
  ProcessResult r = platform.Run({"create", "-p", "lab", "--size", "100"}, "cache-1\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with" and
  // any mismatch gives npos. The name prompt is on standard output, which is why standard error is
  // empty here.
  EXPECT_EQ(
      Settled(r.out).rfind("Enter the volume name using only lowercase alphanumeric characters or '-' "
                           "(examples: 'my-volume', 'vol1'): \nCreating the following persistent volume:",
                           0),
      0u)
      << r.out;
  EXPECT_EQ(platform.Bodies("POST", "/v1/volumes"),
            std::vector<Json>{(Json{{"name", "cache-1"}, {"project", "lab"}, {"size", 100}})});
  // With -p given, the default project must not even be looked up.
  EXPECT_TRUE(platform.Bodies("GET", "/v1/projects/default/").empty());
}

TEST(VolumesCreate, RefusedNamesAndSizesSendNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string wantErr;
  };
  // Label and refusal stand on one line, because the label has no newline and the test's input is
  // not echoed into the captured output.
  const std::string refusedAnswer = std::string(kCreateSizeLabel) + kCreateSizeRefused;
  // 0 and 101 lie just outside the range 1 to 100, and text or a missing answer is refused in the
  // same way as a number out of range. The two cases with an invalid name argument leave out -p,
  // so they also show that the name is checked before the default project is fetched.
  const std::vector<Case> cases = {
      {"size 0 at the prompt", {"create", "data", "-p", "shop"}, "0\n", refusedAnswer},
      {"size 101 at the prompt", {"create", "data", "-p", "shop"}, "101\n", refusedAnswer},
      {"no number at the prompt", {"create", "data", "-p", "shop"}, "abc\n", refusedAnswer},
      {"no size at all", {"create", "data", "-p", "shop"}, "", refusedAnswer},
      {"size flag 0", {"create", "data", "-p", "shop", "-s", "0"}, std::nullopt, kCreateSizeRefused},
      {"size flag 101", {"create", "data", "-p", "shop", "--size", "101"}, std::nullopt, kCreateSizeRefused},
      {"invalid name argument", {"create", "Data_1", "-s", "5"}, std::nullopt, kInvalidName},
      {"empty name argument", {"create", "", "-s", "5"}, std::nullopt, kInvalidName},
      {"invalid prompted name", {"create", "-s", "5"}, "my_vol\n", "Please provide a valid name.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case keeps the recorded requests of one case out of the check of the
    // next.
    VolumePlatform platform;
    ProcessResult r = platform.Run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_TRUE(platform.OnlyTokenChecked());
  }
}

TEST(VolumesDestroy, ConfirmedWithYes) {
  VolumePlatform platform;
  // The spaces around "yes" are deliberate: the answer is trimmed before it is compared.
  ProcessResult r = platform.Run({"destroy", "data", "-p", "shop"}, " yes \n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The table comes from the volume lookup, and the order matters: what will be lost is shown
  // before the question, and the spinner starts only after the answer.
  EXPECT_EQ(Settled(r.out), std::string("\nYou are about to destroy the following persistent volume:\n\n") +
                                kVolumeHeader + kVolumeRow +
                                "\nThis action will permanently delete all your data!\n" + kConfirm +
                                "\nDestroying volume    successful\n\nVolume 'data' has been destroyed.\n");
  // The path carries no volume name, so the body alone tells the platform what to delete.
  EXPECT_EQ(platform.Bodies("DELETE", "/v1/volumes"),
            std::vector<Json>{(Json{{"name", "data"}, {"project", "shop"}})});
}

TEST(VolumesDestroy, AnyOtherAnswerCancels) {
  // Only the full lower-case word confirms, so "y" and "Yes" cancel like "no". The last entry is
  // an input that ends without any answer.
  for (const std::string input : {"y\n", "Yes\n", "no\n", "\n", ""}) {
    SCOPED_TRACE(input);
    VolumePlatform platform;
    ProcessResult r = platform.Run({"destroy", "data", "-p", "shop"}, input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    const std::string want = std::string(kConfirm) + "Operation cancelled\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(r.out.size(), want.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    EXPECT_TRUE(platform.Bodies("DELETE", "/v1/volumes").empty());
  }
}

TEST(VolumesDestroy, ForceAsksNothingAndUsesTheDefaultProject) {
  VolumePlatform platform;
  // No input is supplied, and the expected output lacks kConfirm. The project falls back to
  // "shop", so the lookup still hits the route for shop/data.
  ProcessResult r = platform.Run({"destroy", "--force", "data"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Settled(r.out), std::string(kDefaultProject) +
                                "\nYou are about to destroy the following persistent volume:\n\n" +
                                kVolumeHeader + kVolumeRow +
                                "\nThis action will permanently delete all your data!\n"
                                "\nDestroying volume    successful\n\nVolume 'data' has been destroyed.\n");
  EXPECT_EQ(platform.Bodies("DELETE", "/v1/volumes"),
            std::vector<Json>{(Json{{"name", "data"}, {"project", "shop"}})});
}

TEST(VolumesDestroy, AMissingVolumeIsNeitherShownNorConfirmed) {
  VolumePlatform platform;
  // A 404 from the lookup means that the volume does not exist; a 503 on the same route is
  // reported differently, as the failure table at the end shows.
  platform.Answer("GET", "/v1/volumes/shop/data", envelope(404, nullptr, "volume not found"));
  ProcessResult r = platform.Run({"destroy", "data", "-p", "shop"}, "yes\n");
  EXPECT_EQ(r.exitCode, 1);
  // The "yes" is waiting on the input, but neither the table nor the question may appear.
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "Cannot destroy volume 'data': volume does not exist.\n");
  EXPECT_TRUE(platform.Bodies("DELETE", "/v1/volumes").empty());
}

TEST(VolumesDestroy, ThePromptedNameIsUsed) {
  VolumePlatform platform;
  // --force drops the confirmation only. A missing name is still asked for, and the one input line
  // answers that question.
  ProcessResult r = platform.Run({"destroy", "-p", "shop", "--force"}, "data\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Enter the volume's name: \nYou are about to destroy", 0), 0u) << r.out;
  EXPECT_EQ(platform.Bodies("DELETE", "/v1/volumes").size(), 1u);
}

TEST(VolumesList, AccountOrProjectVolumes) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string spinner;
  };
  // Without a project, list covers the whole account and does not fall back to the default project
  // as create does. An empty --project value counts as no project.
  const std::vector<Case> cases = {
      {{"list"}, "/v1/accounts/acc-1/volumes", "Listing account volumes"},
      {{"ls", "--project", ""}, "/v1/accounts/acc-1/volumes", "Listing account volumes"},
      {{"list", "-p", "shop"}, "/v1/projects/name/shop/volumes", "Listing project volumes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.args.back());
    VolumePlatform platform;
    // The constructor registers no list route, so each case adds the one it expects. A request to
    // another path would not get this answer.
    platform.Answer("GET", c.path, envelope(200, Json::array({volume()})));
    ProcessResult r = platform.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Settled(r.out), c.spinner + "    successful\n\n" + kVolumeHeader + kVolumeRow);
  }
}

TEST(VolumesList, AnEmptyListShowsTheHeaderAlone) {
  VolumePlatform platform;
  platform.Answer("GET", "/v1/accounts/acc-1/volumes", envelope(200, Json::array()));
  ProcessResult r = platform.Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With no rows, each column shrinks to its heading plus two spaces: "CREATED AT" takes 12
  // characters here and 21 in kVolumeHeader, so that constant cannot be used.
  EXPECT_EQ(Settled(r.out),
            "Listing account volumes    successful\n\n" +
                header({"PROJECT  ", "NAME  ", "CREATED AT  ", "SIZE  ", "USAGE  ", "USED BY  "}));
}

TEST(VolumesResize, WithTheSizeFlag) {
  VolumePlatform platform;
  // 20 is accepted because the lookup reports 10G, which allows 11 to 100.
  ProcessResult r = platform.Run({"resize", "data", "-p", "shop", "-s", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Settled(r.out),
            "Resizing volume    successful\n\nVolume 'data' has been resized. You might need to "
            "restart the services mounting this volume to reflect the new size.\n");
  // Resize sends the new size as "requested_size", where create uses "size".
  EXPECT_EQ(platform.Bodies("POST", "/v1/volumes/resize"),
            std::vector<Json>{(Json{{"name", "data"}, {"project", "shop"}, {"requested_size", 20}})});
}

TEST(VolumesResize, AtThePromptOfAnUnusedVolumeInTheDefaultProject) {
  VolumePlatform platform;
  // The lookup still says that "db" and "web" use the volume, while this reply has an empty list.
  // The missing restart hint thus shows that the hint depends on the resize reply.
  platform.Answer("POST", "/v1/volumes/resize", envelope(200, volume("11G", Json::array())));
  ProcessResult r = platform.Run({"resize", "data"}, "11\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The minimum is the current size plus one: 10G gives 11.
  EXPECT_EQ(r.err, "Enter the new volume size in gigabytes (min 11, max 100): ");
  // The space before the last newline is expected: the hint is left out, but the space that
  // separates it from the sentence stays.
  EXPECT_EQ(Settled(r.out), std::string(kDefaultProject) +
                                "Resizing volume    successful\n\nVolume 'data' has been resized. \n");
  EXPECT_EQ(platform.Bodies("POST", "/v1/volumes/resize"),
            std::vector<Json>{(Json{{"name", "data"}, {"project", "shop"}, {"requested_size", 11}})});
}

TEST(VolumesResize, SizesOutsideCurrentPlusOneTo100AreRefused) {
  struct Case {
    std::string name;
    std::string currentSize;
    std::vector<std::string> extraArgs;
    std::optional<std::string> input;
    std::string wantErr;
  };
  // At 10G the allowed range is 11 to 100, so 10 is refused both as a flag and at the prompt. At
  // 100G the minimum would be 101, above the maximum, and the command gives a message of its own
  // whether or not a size was passed.
  const std::vector<Case> cases = {
      {"flag equal to the current size",
       "10G",
       {"-s", "10"},
       std::nullopt,
       "Invalid size. Minimum is 11G, maximum is 100G.\n"},
      {"flag above the maximum",
       "10G",
       {"-s", "500"},
       std::nullopt,
       "Invalid size. Minimum is 11G, maximum is 100G.\n"},
      {"prompt below the minimum",
       "10G",
       {},
       "10\n",
       "Enter the new volume size in gigabytes (min 11, max 100): Invalid size. Minimum is 11G, maximum is "
       "100G.\n"},
      {"no answer",
       "10G",
       {},
       "",
       "Enter the new volume size in gigabytes (min 11, max 100): Invalid size. Minimum is 11G, maximum is "
       "100G.\n"},
      // No size could pass, so nothing is asked.
      {"volume already at the maximum",
       "100G",
       {},
       "101\n",
       "Cannot resize volume 'data': it is already at the maximum size of 100G.\n"},
      {"flag on a volume already at the maximum",
       "100G",
       {"-s", "101"},
       std::nullopt,
       "Cannot resize volume 'data': it is already at the maximum size of 100G.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumePlatform platform;
    platform.Answer("GET", "/v1/volumes/shop/data", envelope(200, volume(c.currentSize)));
    std::vector<std::string> args = {"resize", "data", "-p", "shop"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    ProcessResult r = platform.Run(args, c.input);
    EXPECT_EQ(r.exitCode, 1);
    // Refusals and the size prompt use standard error, and no spinner may start before the size
    // has been accepted.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_TRUE(platform.Bodies("POST", "/v1/volumes/resize").empty());
  }
}

TEST(VolumesResize, AnUnreadableCurrentSizeAllowsAnySizeFromOne) {
  VolumePlatform platform;
  // "5Gi" is not a whole number followed by "G", so no current size can be read from it. The
  // command warns, uses 1 as the minimum and continues.
  platform.Answer("GET", "/v1/volumes/shop/data", envelope(200, volume("5Gi")));
  ProcessResult r = platform.Run({"resize", "data", "-p", "shop"}, "1\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The support address is taken from the build settings, so the test still holds when a build
  // changes it.
  EXPECT_EQ(r.err,
            "Failed to retrieve volume size: only multiples of gigabyte (10^9 bytes) are supported at the "
            "moment: 5Gi.\nIf this problem persists, please contact " +
                std::string(config::kSupportEmail) +
                ".\nEnter the new volume size in gigabytes (min 1, max 100): ");
  EXPECT_EQ(platform.Bodies("POST", "/v1/volumes/resize"),
            std::vector<Json>{(Json{{"name", "data"}, {"project", "shop"}, {"requested_size", 1}})});
}

TEST(Volumes, PlatformFailuresAreReportedAndEndWithStatusOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method; // the route answered with `response`
    std::string path;
    MockResponse response;
    std::string wantErr;
    std::string wantSpinner; // final spinner line, when one was shown
  };
  // Each case replaces one route while the others keep succeeding, so the failure can come only
  // from that route. Leading newlines and final full stops differ between commands and belong to
  // the expected text.
  const std::vector<Case> cases = {
      {"no default project",
       {"create", "data", "-s", "5"},
       "GET",
       "/v1/projects/default/",
       envelope(500, nullptr, "no default project"),
       "\nCannot retrieve default project\n",
       ""},
      {"create refused",
       {"create", "data", "-p", "shop", "-s", "5"},
       "POST",
       "/v1/volumes",
       envelope(409, nullptr, "volume already exists"),
       "\nCannot create volume 'data': volume already exists.\n",
       "Creating volume    failed\n"},
      {"destroy refused",
       {"destroy", "data", "-p", "shop", "--force"},
       "DELETE",
       "/v1/volumes",
       envelope(400, nullptr, "volume is mounted"),
       "\nCannot destroy volume 'data': volume is mounted\n",
       "Destroying volume    failed\n"},
      {"resize refused",
       {"resize", "data", "-p", "shop", "-s", "50"},
       "POST",
       "/v1/volumes/resize",
       envelope(400, nullptr, "quota exceeded"),
       "\nCannot resize volume 'data': quota exceeded.\n",
       "Resizing volume    failed\n"},
      {"list refused",
       {"list"},
       "GET",
       "/v1/accounts/acc-1/volumes",
       envelope(403, nullptr, "forbidden"),
       "\nCannot list volumes: forbidden\n",
       "Listing account volumes    failed\n"},
      {"volume missing for resize",
       {"resize", "data", "-p", "shop", "-s", "50"},
       "GET",
       "/v1/volumes/shop/data",
       envelope(404, nullptr, "not found"),
       "Cannot resize volume 'data': volume does not exist.\n",
       ""},
      // A platform fault is not a missing volume.
      {"volume info unavailable",
       {"destroy", "data", "-p", "shop"},
       "GET",
       "/v1/volumes/shop/data",
       envelope(503, nullptr, "database unavailable"),
       "\nCannot retrieve volume info: database unavailable\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumePlatform platform;
    platform.Answer(c.method, c.path, c.response);
    // All cases get the same "yes", so none can fail merely for want of an answer.
    ProcessResult r = platform.Run(c.args, "yes\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.wantErr);
    // An empty wantSpinner leaves standard output unchecked.
    if (!c.wantSpinner.empty()) {
      const std::string out = Settled(r.out);
      ASSERT_GE(out.size(), c.wantSpinner.size()) << out;
      EXPECT_EQ(out.substr(out.size() - c.wantSpinner.size()), c.wantSpinner);
    }
  }
}

} // namespace
} // namespace nubo::testing
