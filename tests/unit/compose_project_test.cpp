/*
 * Runs the compose loader on real files in a temporary folder and compares the resulting project,
 * or the exact error text, with literals. The fixture's load() writes compose.yaml and takes the
 * path that interpolates variables and resolves secrets and configs, while a few tests call the
 * name-only readers, which skip that work. Later tests pass projects through MarshalYaml and load
 * the written text again. Process environment variables are an input to loading, so tests set them
 * through ScopedVariable before the load, and its destructor removes them before the next test
 * runs.
 */
#include "config/compose_project.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/compose/yaml_reader.h"
#include "support/temp_dir.h"

namespace nubo::config {
namespace {

namespace fs = std::filesystem;
using compose::Node;

// Creates the parent folders first, so a target such as again/compose.yaml needs no setup. Binary
// mode keeps newlines as given, which matters where contents are compared byte for byte. The
// stream is a temporary that closes at the end of the statement, so the text has been flushed
// before a caller loads the file.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets a variable for the test's lifetime.
class ScopedVariable {
public:
  // Null and the empty string are different inputs: null removes the variable, while "" leaves it
  // set with no text. The loader tells them apart, since a secret read from an unset variable is
  // an error and one read from an empty variable has empty content.
  ScopedVariable(std::string name, const char* value) : name_(std::move(name)) {
    if (value == nullptr) {
      ::unsetenv(name_.c_str());
    } else {
      ::setenv(name_.c_str(), value, 1);
    }
  }
  // Unsets the variable instead of putting back a value it had earlier, so this class suits only
  // names that nothing else relies on.
  ~ScopedVariable() { ::unsetenv(name_.c_str()); }
  // A copy would unset the variable in its own destructor while the first object still needed it.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  std::string name_;
};

class ComposeProjectTest : public ::testing::Test {
protected:
  // Writes compose.yaml (and optional files beside it) and loads it for `apply`.
  util::Result<ComposeProject> load(const std::string& compose, const std::string& projectName = "demo",
                                    const std::string& envFile = "") {
    // The name is fixed, so a second load in the same test replaces the first file. Sources such
    // as ./db.key resolve against this folder, which is why tests put their side files here before
    // calling load().
    writeFile(dir_.Path() / "compose.yaml", compose);
    // An empty stream stands in for standard input, because the path passed below names a real
    // file and not "-".
    std::istringstream in;
    return NewComposeProjectFromFile((dir_.Path() / "compose.yaml").string(), projectName, envFile, in,
                                     warnings_);
  }

  // Gives the full path in the form the loader uses in its messages and in resolved file entries.
  std::string path(const std::string& name) const { return (dir_.Path() / name).string(); }

  // GoogleTest builds a new fixture for each test, so a .env or secret file written by one test is
  // not seen by another.
  testing::TempDir dir_;
  std::ostringstream warnings_;
};

TEST_F(ComposeProjectTest, EnvBesideTheComposeFileBeatsTheProcessEnvironment) {
  // The variable is given different values in the process and in .env, so the image tag shows
  // which source won. This order is the reverse of the one for an env file passed explicitly,
  // which the next test covers.
  ScopedVariable tag("NUBO_TEST_TAG", "from-process");
  writeFile(dir_.Path() / ".env", "NUBO_TEST_TAG=from-dotenv\n");
  auto project = load("services:\n  web:\n    image: nginx:${NUBO_TEST_TAG}\n");
  ASSERT_TRUE(project) << project.Err().Message();
  EXPECT_EQ(project->services.at(0).config.Find("image")->AsString(), "nginx:from-dotenv");
}

// The env file extends the environment without overriding it, for interpolation and for secrets
// read from a variable, yet the process environment itself is left alone (other threads read it).
TEST_F(ComposeProjectTest, EnvFileFlagExtendsTheEnvironmentWithoutOverriding) {
  // One name exists on both sides and the other only in the file. Removing the second up front
  // keeps a value from the surrounding shell from hiding whether the file supplied it.
  ScopedVariable kept("NUBO_TEST_KEPT", "process");
  ScopedVariable added("NUBO_TEST_ADDED", nullptr);
  // The third entry refers to a name that the file's own first line sets to "file". Because the
  // process value has priority inside the file as well, NUBO_TEST_BOTH becomes "process", and the
  // secret below receives that text.
  writeFile(dir_.Path() / "prod.env",
            "NUBO_TEST_KEPT=file\nNUBO_TEST_ADDED=file\nNUBO_TEST_BOTH=${NUBO_TEST_KEPT}\n");
  auto project = load("services:\n  web:\n    image: ${NUBO_TEST_KEPT}-${NUBO_TEST_ADDED}\n"
                      "secrets:\n  s:\n    environment: NUBO_TEST_BOTH\n",
                      "demo", path("prod.env"));
  ASSERT_TRUE(project) << project.Err().Message();
  EXPECT_EQ(project->services.at(0).config.Find("image")->AsString(), "process-file");
  EXPECT_EQ(project->secrets.Find("s")->Find("content")->AsString(), "process");
  // The load has already used the file's value for the image, so a null here proves that it was
  // kept in the loader's own lookup and not exported with setenv.
  EXPECT_EQ(std::getenv("NUBO_TEST_ADDED"), nullptr);
}

// Messages are compared whole, so changing their wording, quoting or the prefix naming the failing
// entry breaks a case here. Paths depend on the temporary folder and are filled in at run time.
TEST_F(ComposeProjectTest, LoadFailuresCarryTheirMessages) {
  struct Case {
    std::string name;
    std::string compose;
    std::string projectName;
    std::string envFile;
    std::string want; // "@" stands for the test folder
  };
  const std::vector<Case> cases = {
      {"missing env file", "services: {}\n", "demo", "@/missing.env",
       "open @/missing.env: no such file or directory"},
      {"capital letter in the name", "services: {}\n", "Demo", "",
       "invalid project name \"Demo\": must consist only of lowercase alphanumeric characters, hyphens, and "
       "underscores as well as start with a letter or number"},
      {"leading hyphen", "services: {}\n", "-demo", "",
       "invalid project name \"-demo\": must consist only of lowercase alphanumeric characters, hyphens, and "
       "underscores as well as start with a letter or number"},
      {"inline secret", "services: {}\nsecrets:\n  s:\n    content: x\n", "demo", "",
       "invalid secret \"s\": only file, environment and external source are supported"},
      {"secret variable unset", "services: {}\nsecrets:\n  s:\n    environment: NUBO_TEST_UNSET\n", "demo",
       "", "invalid secret \"s\": environment variable \"NUBO_TEST_UNSET\" is not set"},
      {"config file missing", "services: {}\nconfigs:\n  c:\n    file: ./nope.conf\n", "demo", "",
       "invalid config \"c\": open @/nope.conf: no such file or directory"},
      {"config without source", "services: {}\nconfigs:\n  c:\n    name: x\n", "demo", "",
       "invalid config \"c\": only file, environment and external source are supported"},
      {"undefined variable without default",
       "services:\n  web:\n    image: ${NUBO_TEST_UNSET:?needs a tag}\n", "demo", "",
       "error while interpolating services.web.image: required variable NUBO_TEST_UNSET is missing a value: "
       "needs a "
       "tag"},
  };
  // Two cases need this name to be absent, so it is removed for the whole loop whatever the
  // surrounding environment holds.
  ScopedVariable unset("NUBO_TEST_UNSET", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string envFile = c.envFile;
    // Only a leading "@" is expanded, and an empty string passes through untouched because it
    // means that no env file was given.
    if (!envFile.empty() && envFile[0] == '@') {
      envFile = dir_.Path().string() + envFile.substr(1);
    }
    auto project = load(c.compose, c.projectName, envFile);
    // A load that unexpectedly succeeds ends the whole test here, since reading the error of a
    // successful result would be meaningless; the later cases then do not run.
    ASSERT_FALSE(project);
    std::string want = c.want;
    // Each replacement is followed by a search from the start of the string, so the loop ends only
    // if the folder's path has no "@" of its own.
    for (std::size_t at = want.find('@'); at != std::string::npos; at = want.find('@')) {
      want.replace(at, 1, dir_.Path().string());
    }
    EXPECT_EQ(project.Err().Message(), want);
  }
}

TEST_F(ComposeProjectTest, SecretAndConfigSources) {
  // Set but empty, which has to count as a present source and not as a missing variable.
  ScopedVariable empty("NUBO_TEST_EMPTY", "");
  writeFile(dir_.Path() / "db.key", "k3y\n");
  auto project = load("services: {}\n"
                      "secrets:\n"
                      "  key:\n    file: ./db.key\n"
                      "  token:\n    environment: NUBO_TEST_EMPTY\n"
                      "  shared:\n    external: true\n"
                      "configs:\n"
                      "  inline:\n    content: hello\n"
                      "  outside:\n    external: true\n");
  ASSERT_TRUE(project) << project.Err().Message();
  // The reference points into project, so it must not outlive it.
  const Node& key = *project->secrets.Find("key");
  // The trailing newline survives: secret files are taken byte for byte, without trimming.
  EXPECT_EQ(key.Find("content")->AsString(), "k3y\n");
  // The relative ./db.key has been rewritten to the full path, so later use does not depend on the
  // working directory.
  EXPECT_EQ(key.Find("file")->AsString(), path("db.key"));
  EXPECT_EQ(project->secrets.Find("token")->Find("content")->AsString(), "");
  // An external entry has no content node at all, which differs from the empty content of the
  // token above.
  EXPECT_EQ(project->secrets.Find("shared")->Find("content"), nullptr);
  EXPECT_EQ(project->configs.Find("inline")->Find("content")->AsString(), "hello");
  EXPECT_EQ(project->configs.Find("outside")->Find("content"), nullptr);
}

// The outer error says which entry failed, and the cause keeps the plain file error without that
// prefix, so callers can get at either.
TEST_F(ComposeProjectTest, SecretReadErrorStaysTheCause) {
  auto project = load("services: {}\nsecrets:\n  s:\n    file: ./absent\n");
  ASSERT_FALSE(project);
  // Has to be an assertion that stops the test, because the next line dereferences the cause.
  ASSERT_NE(project.Err().Cause(), nullptr);
  EXPECT_EQ(project.Err().Cause()->Message(), "open " + path("absent") + ": no such file or directory");
}

// Covers the edges of the naming rule that the failure cases approach from the other side: a
// leading digit, and hyphens and underscores after the first character. The compose text has no
// name, so the result can come only from the argument.
TEST_F(ComposeProjectTest, AcceptedProjectNames) {
  for (const std::string name : {"demo", "my-app_1", "9lives"}) {
    SCOPED_TRACE(name);
    auto project = load("services:\n  web:\n    image: nginx\n", name);
    ASSERT_TRUE(project) << project.Err().Message();
    EXPECT_EQ(project->name, name);
  }
}

TEST_F(ComposeProjectTest, StandardInputAsDash) {
  std::istringstream in("services:\n  web:\n    image: nginx\n");
  // Called directly because load() would write a file and pass an empty stream. With "-" as the
  // path, the text comes from the stream argument.
  auto project = NewComposeProjectFromFile("-", "demo", "", in, warnings_);
  ASSERT_TRUE(project) << project.Err().Message();
  ASSERT_EQ(project->services.size(), 1u);
  EXPECT_EQ(project->services[0].name, "web");
}

TEST_F(ComposeProjectTest, HostileInputFailsCleanly) {
  // The first level lists ten scalars, and each of the nine levels from b to j lists ten aliases
  // to the level before it. Fully expanded, j would hold 10^10 scalars although the text is under
  // a kilobyte, so the loader has to refuse it without expanding it.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    // The cast is needed because level - 1 is an int: for 'b' it would print as 97 instead of "a",
    // and the alias would name no anchor.
    bomb += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n", level,
                        level, fmt::arg("p", static_cast<char>(level - 1)));
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alias bomb", "x-bomb:\n" +
                         [&] {
                           // Indents each line by two spaces so that the anchors become children
                           // of x-bomb instead of top-level keys.
                           std::string indented;
                           std::istringstream lines(bomb);
                           for (std::string line; std::getline(lines, line);) {
                             indented += "  " + line + "\n";
                           }
                           return indented;
                         }() +
                         "services: {}\n"},
      {"deep nesting", "x: " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
      {"invalid UTF-8", "services:\n  web:\n    image: \"\xff\xfe\"\n"},
      {"huge file", "x-pad: \"" + std::string(50u << 20, 'a') + "\"\n"},
      {"not a mapping", "- web\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto project = load(text);
    ASSERT_FALSE(project);
    // Only the presence of a message is checked, since what matters for these inputs is that
    // loading returns an error instead of crashing or running on.
    EXPECT_FALSE(project.Err().Message().empty());
  }
  std::istringstream in;
  // The folder itself is passed as the compose file. Opening a directory can succeed where reading
  // it fails, hence the "read" prefix in the expected text instead of "open".
  auto directory = NewComposeProjectFromFile(dir_.Path().string(), "demo", "", in, warnings_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.Err().Message(), "read " + dir_.Path().string() + ": is a directory");
}

TEST_F(ComposeProjectTest, RawReadKeepsNamesAndTheKindLabel) {
  writeFile(dir_.Path() / "compose.yaml", "services:\n"
                                          "  web:\n"
                                          "    image: ${NOT_INTERPOLATED}\n"
                                          "    labels:\n      io.nubo.kind: 2\n      other: x\n"
                                          "  job:\n"
                                          "    labels:\n      - io.nubo.kind=cron\n"
                                          "volumes:\n  data:\n    driver_opts:\n      size: 10G\n"
                                          "secrets:\n  key:\n    file: ./key\n"
                                          "---\n"
                                          "services:\n  web:\n    labels:\n      io.nubo.kind: true\n"
                                          "configs:\n  app: {}\n");
  // Reads both documents of the file and gathers their sections: web and job come from the first
  // and a second web from the next, so three services result and the repeated name is not merged.
  auto project = NewComposeProjectFromFileWithNameOnly(path("compose.yaml"), "web");
  ASSERT_TRUE(project) << project.Err().Message();
  EXPECT_EQ(project->name, "web");
  ASSERT_EQ(project->services.size(), 3u);
  EXPECT_EQ(project->services[0].name, "web");
  // The YAML integer 2 is handed over as the text "2", and the boolean true in the second document
  // likewise as "true".
  EXPECT_EQ(project->services[0].Labels().Find("io.nubo.kind")->AsString(), "2");
  EXPECT_EQ(project->services[0].Labels().Find("other"), nullptr);
  // The image is dropped, so its placeholder is never looked up and an undefined variable cannot
  // make this read fail.
  EXPECT_EQ(project->services[0].config.Find("image"), nullptr);
  // The job gives its labels as a list of key=value strings; this reader takes labels from a
  // mapping only, so none are kept.
  EXPECT_TRUE(project->services[1].Labels().Entries().empty());
  EXPECT_EQ(project->services[2].Labels().Find("io.nubo.kind")->AsString(), "true");
  // The volume had no name of its own, so its key is filled in as the name, while driver_opts is
  // left out.
  EXPECT_EQ(project->volumes.Find("data")->Find("name")->AsString(), "data");
  EXPECT_EQ(project->volumes.Find("data")->Find("driver_opts"), nullptr);
  EXPECT_NE(project->secrets.Find("key"), nullptr);
  // This config exists only in the second document, which shows that sections other than services
  // are gathered across documents too.
  EXPECT_NE(project->configs.Find("app"), nullptr);
}

TEST_F(ComposeProjectTest, RawReadIgnoresSectionsThatAreNotMappings) {
  writeFile(dir_.Path() / "compose.yaml", "services:\n  - web\n  - db\nvolumes: data\n");
  // A list under services and a scalar under volumes count as empty sections, not as errors. A
  // file that cannot be opened still fails, as checked at the end.
  auto project = NewComposeProjectFromFileWithNameOnly(path("compose.yaml"), "web");
  ASSERT_TRUE(project) << project.Err().Message();
  EXPECT_TRUE(project->services.empty());
  EXPECT_TRUE(project->volumes.Entries().empty());
  auto missing = NewComposeProjectFromFileWithNameOnly(path("absent.yaml"), "web");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.Err().Message(), "open " + path("absent.yaml") + ": no such file or directory");
}

TEST(ComposeProjectWithNameOnly, KeepsOrderAndDuplicatesAndSerialises) {
  ComposeProject project = NewComposeProjectWithNameOnly({"web", "db", "web"}, "shop");
  ASSERT_EQ(project.services.size(), 3u);
  EXPECT_EQ(project.services[2].name, "web");
  auto yaml = compose::MarshalYaml(project);
  ASSERT_TRUE(yaml);
  // The vector holds three entries, but services are written as a mapping keyed by name, so the
  // two web entries become one key and db sorts ahead of it.
  EXPECT_EQ(*yaml, "name: shop\nservices:\n  db: {}\n  web: {}\n");
}

TEST(MarshalYaml, MasksTheContentOfSecretsOnly) {
  ComposeProject project;
  project.name = "shop";
  project.services.push_back(compose::Service{"web", Node::Map()});
  Node object = Node::Map();
  object.Set("content", Node::String("s3cret"));
  project.secrets.Set("key", object);
  // The same object goes under both sections, so any difference in the output is due to the
  // section and not to the content.
  project.configs.Set("conf", object);
  const std::string unmasked =
      "name: shop\nservices:\n  web: {}\nsecrets:\n  key:\n    content: s3cret\nconfigs:\n  conf:\n"
      "    content: s3cret\n";
  // The mask is quoted because a plain YAML scalar starting with * would be read as an alias.
  const std::string masked =
      "name: shop\nservices:\n  web: {}\nsecrets:\n  key:\n    content: '********'\nconfigs:\n  conf:\n"
      "    content: s3cret\n";
  auto shown = compose::MarshalYaml(project, {.secretMask = "********"});
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, masked);
  // Only a project handed over is changed by writing it.
  EXPECT_EQ(project.secrets.Find("key")->Find("content")->AsString(), "s3cret");
  // Moving gives the writer permission to alter the project, so nothing may read it after this
  // call. The default options have no mask, and the real content is written.
  auto sent = compose::MarshalYaml(std::move(project));
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, unmasked);
}

// Loads `file` for apply and returns what it writes, after checking that loading that text again
// gives back the same text.
std::string expectRoundTrip(const fs::path& file, const fs::path& scratch) {
  // One empty stream serves both loads, which works because both are given file paths and not "-".
  std::istringstream in;
  std::ostringstream warnings;
  auto project = NewComposeProjectFromFile(file.string(), "demo", "", in, warnings);
  if (!project) {
    // ADD_FAILURE with an explicit return is used because the ASSERT macros return void and do not
    // compile in a function that returns a string.
    ADD_FAILURE() << project.Err().Message();
    return "";
  }
  EXPECT_EQ(project->name, "demo");
  auto yaml = compose::MarshalYaml(*project);
  if (!yaml) {
    ADD_FAILURE() << yaml.Err().Message();
    return "";
  }
  writeFile(scratch, *yaml);
  auto reloaded = NewComposeProjectFromFile(scratch.string(), "demo", "", in, warnings);
  if (!reloaded) {
    // The written text is added to the message because it, and not the source file, is what failed
    // to load.
    ADD_FAILURE() << reloaded.Err().Message() << "\n" << *yaml;
    return *yaml;
  }
  auto yamlAgain = compose::MarshalYaml(*reloaded);
  EXPECT_TRUE(yamlAgain);
  // The conditional avoids dereferencing a failed result, as the expectation above records a
  // failure without stopping.
  EXPECT_EQ(yamlAgain ? *yamlAgain : "", *yaml);
  return *yaml;
}

// Every real-world application of the corpus loads, and what it writes loads back to the same text.
TEST(ComposeCorpus, LoadsAndRoundTrips) {
  const fs::path corpus = fs::path(NUBO_SOURCE_DIR) / ".." / "shared" / "compose-corpus";
  if (!fs::is_directory(corpus)) {
    // The corpus lies outside the source tree, so its absence skips the test instead of failing
    // it.
    GTEST_SKIP() << "no compose corpus at " << corpus;
  }
  testing::TempDir out;
  int loaded = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_directory()) {
      continue;
    }
    fs::path file;
    for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"}) {
      if (fs::exists(entry.path() / name)) {
        file = entry.path() / name;
      }
    }
    // A folder without any of the four names is passed over and does not count towards the minimum
    // below.
    if (file.empty()) {
      continue;
    }
    SCOPED_TRACE(file.string());
    // The output is named after the application's folder, which keeps results apart even though
    // the source files share names.
    expectRoundTrip(file, out.Path() / (entry.path().filename().string() + ".yaml"));
    ++loaded;
  }
  // Without a lower bound, an emptied or misplaced corpus would run no round trips and still pass.
  EXPECT_GE(loaded, 30);
}

// Literal dollars, written or read from a config's variable, are not taken for variables when the
// written text is loaded again, though the variable they name is set.
TEST_F(ComposeProjectTest, LiteralDollarsRoundTrip) {
  // The value "oops" would appear in the output if a literal dollar were wrongly treated as a
  // reference; an unset variable could vanish unnoticed.
  ScopedVariable dollar("NUBO_TEST_DOLLAR", "oops");
  ScopedVariable config("NUBO_TEST_CONFIG", "port=$NUBO_TEST_DOLLAR");
  // In the file, $$ is the escape for one dollar, so the command loads as $NUBO_TEST_DOLLAR and
  // must be written with $$ again. The config's text comes from a variable that holds a single
  // dollar, which is not expanded on reading but still has to be doubled on writing.
  writeFile(dir_.Path() / "compose.yaml", "services:\n"
                                          "  web:\n"
                                          "    image: busybox\n"
                                          "    command: [sh, -c, 'echo $$NUBO_TEST_DOLLAR']\n"
                                          "    environment: {PRICE: $$5}\n"
                                          "    configs: [app]\n"
                                          "configs:\n  app:\n    environment: NUBO_TEST_CONFIG\n");
  const std::string yaml =
      expectRoundTrip(dir_.Path() / "compose.yaml", dir_.Path() / "again" / "compose.yaml");
  // The newlines and indentation in the search text pin the whole line, so extra quoting or a
  // changed dollar count fails the check.
  EXPECT_NE(yaml.find("\n      - echo $$NUBO_TEST_DOLLAR\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\n      PRICE: $$5\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\n    content: port=$$NUBO_TEST_DOLLAR\n"), std::string::npos) << yaml;
}

} // namespace
} // namespace nubo::config
