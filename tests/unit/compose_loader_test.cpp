/*
 * Runs the compose loader end to end on files written to a temporary folder. A test fills the
 * environment and writes its files first, then calls load to get the project or yaml to get it as
 * text; both go through LoadProject with the same options, and warnings gather in the fixture. The
 * cases cover normalising short forms, interpolation, merging of documents, extends, include and
 * profiles, along with the exact messages of failures. Expected paths are built from the folder's
 * own path, as it is known only at run time.
 */
#include "config/compose/loader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace nubo::compose {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the folder, environment and warnings start
// fresh. Within one test they are shared by repeated loads.
class LoaderTest : public ::testing::Test {
protected:
  // Writes a file under the test folder, creating the folders in its name first, so
  // "base/common.yaml" works directly. An existing file is replaced.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_.Path() / name).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a load reads it. Binary mode keeps the line breaks as given.
    std::ofstream(dir_.Path() / name, std::ios::binary) << text;
  }

  // Loads one file by its full path. The variables come from environment_, so they must be set
  // before this call, and the result doesn't hang on the variables of the shell that runs the
  // tests.
  util::Result<Project> load(const std::string& name = "compose.yaml") {
    LoadOptions options;
    options.configFiles = {(dir_.Path() / name).string()};
    options.environment = environment_;
    // The fixed project name also shows up in derived names, such as demo_default for the default
    // network and demo_data for the volume "data".
    options.projectName = "demo";
    options.home = "/home/me";
    // Warnings are appended and never cleared, so a test that counts them should load only once.
    options.warn = [this](const std::string& w) { warnings_.push_back(w); };
    return LoadProject(options);
  }

  // Gives the project as text for a direct comparison. A failed load is reported here and yields
  // an empty string; a failed marshal yields its error message, which then appears in the caller's
  // mismatch.
  std::string yaml(const std::string& name = "compose.yaml") {
    auto project = load(name);
    if (!project) {
      ADD_FAILURE() << project.Err().Message();
      return {};
    }
    auto text = MarshalYaml(*project);
    return text ? *text : text.Err().Message();
  }

  std::string dir() const { return dir_.Path().string(); }

  testing::TempDir dir_;
  std::map<std::string, std::string> environment_;
  std::vector<std::string> warnings_;
};

// Covers the short forms together: a merged anchor, a variable in an image, string ports and
// volumes, and a command and health check given as one line.
TEST_F(LoaderTest, WritesTheNormalisedProject) {
  environment_["TAG"] = "1.25";
  write("compose.yaml", "version: '3.8'\n"
                        "x-common: &common\n"
                        "  restart: always\n"
                        "  environment:\n    - MODE=prod\n"
                        "services:\n"
                        "  web:\n"
                        "    <<: *common\n"
                        "    image: nginx:${TAG}\n"
                        "    ports: ['8080:80']\n"
                        "    volumes: ['./html:/usr/share/nginx/html:ro', 'data:/data']\n"
                        "    depends_on: [db]\n"
                        "  db:\n"
                        "    image: postgres\n"
                        "    command: postgres -c 'max_connections=200'\n"
                        "    healthcheck:\n      test: pg_isready\n      interval: 90s\n"
                        "volumes:\n  data:\n");
  // Short forms come out expanded: '8080:80' becomes target 80 with published "8080" as a string,
  // 90s becomes 1m30s, and the quoted max_connections=200 stays one argument. The services are
  // written in name order, db before web, though the file has web first. Under x-common the
  // environment remains a list, while the copy merged into web becomes a mapping. The version
  // attribute is dropped.
  EXPECT_EQ(
      yaml(),
      "name: demo\n"
      "services:\n"
      "  db:\n"
      "    command:\n      - postgres\n      - -c\n      - max_connections=200\n"
      "    healthcheck:\n      test:\n        - CMD-SHELL\n        - pg_isready\n      interval: 1m30s\n"
      "    image: postgres\n"
      "    networks:\n      default: null\n"
      "  web:\n"
      "    depends_on:\n      db:\n        condition: service_started\n        required: true\n"
      "    environment:\n      MODE: prod\n"
      "    image: nginx:1.25\n"
      "    networks:\n      default: null\n"
      "    ports:\n      - mode: ingress\n        target: 80\n        published: \"8080\"\n"
      "        protocol: tcp\n"
      "    restart: always\n"
      "    volumes:\n"
      "      - type: bind\n        source: " +
          dir() +
          "/html\n        target: /usr/share/nginx/html\n        read_only: true\n        bind: {}\n"
          "      - type: volume\n        source: data\n        target: /data\n        volume: {}\n"
          "networks:\n  default:\n    name: demo_default\n"
          "volumes:\n  data:\n    name: demo_data\n"
          "x-common:\n  environment:\n    - MODE=prod\n  restart: always\n");
  // The count is asserted before the element is used, and it also shows that nothing else in the
  // file causes a warning.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0],
            dir() + "/compose.yaml: the attribute `version` is obsolete, it will be ignored, please "
                    "remove it to avoid potential confusion");
}

// Whoever reads the written text interpolates its values again, so a literal "$" goes out as "$$";
// keys are never interpolated and stay as they are.
TEST_F(LoaderTest, WritesLiteralDollarsDoubled) {
  // HOME is set so that one command line holds both kinds: ${HOME} is replaced, while $$HOME loads
  // as the literal $HOME and must be written as $$HOME again.
  environment_["HOME"] = "/home/me";
  write("compose.yaml", "services:\n"
                        "  sh:\n"
                        "    image: busybox\n"
                        "    command: [sh, -c, 'echo $$HOME $${USER} ${HOME}']\n"
                        "    labels: {price$: '$$5', plain: 'a $ b'}\n"
                        "x-note: '$$'\n");
  const std::string written = yaml();
  // The lone dollar in 'a $ b' is taken as a literal and so is doubled too, while the key price$
  // keeps its single one.
  EXPECT_EQ(written, "name: demo\n"
                     "services:\n"
                     "  sh:\n"
                     "    command:\n      - sh\n      - -c\n      - echo $$HOME $${USER} /home/me\n"
                     "    image: busybox\n"
                     "    labels:\n      plain: a $$ b\n      price$: $$5\n"
                     "    networks:\n      default: null\n"
                     "networks:\n  default:\n    name: demo_default\n"
                     "x-note: $$\n");

  // Read back as the platform reads a request: from standard input, with no environment at all.
  std::istringstream in(written);
  // These options are built by hand because load() would pass the fixture's environment. With none
  // given, a ${USER} whose dollar had not been doubled would turn blank here instead of surviving
  // as text.
  LoadOptions options;
  options.configFiles = {"-"};
  options.standardInput = &in;
  options.projectName = "demo";
  auto again = LoadProject(options);
  ASSERT_TRUE(again) << again.Err().Message();
  EXPECT_EQ(again->services.at(0).config.Find("command")->Items().at(2).AsString(),
            "echo $HOME ${USER} /home/me");
  auto rewritten = MarshalYaml(*again);
  ASSERT_TRUE(rewritten) << rewritten.Err().Message();
  // Writing the reloaded project must give the same text, so another round adds no further
  // dollars.
  EXPECT_EQ(*rewritten, written);
}

// The documents of one file are merged in order. A plain value such as the image is replaced and
// lists such as ports are joined, while the tags change this: !override takes the later value
// alone, and !reset removes the attribute.
TEST_F(LoaderTest, LaterDocumentsOverrideEarlierOnes) {
  write("compose.yaml", "services:\n"
                        "  web:\n    image: a\n    ports: ['80']\n    environment: {A: '1', B: '2'}\n"
                        "    dns: [1.1.1.1]\n"
                        "---\n"
                        "services:\n"
                        "  web:\n    image: b\n    ports: ['81']\n    environment: !override {C: '3'}\n"
                        "    dns: !reset []\n");
  auto project = load();
  ASSERT_TRUE(project) << project.Err().Message();
  const Node& web = project->services.at(0).config;
  EXPECT_EQ(web.Find("image")->AsString(), "b");
  // One port from each document: 80 and 81.
  EXPECT_EQ(web.Find("ports")->Items().size(), 2u);
  ASSERT_EQ(web.Find("environment")->Entries().size(), 1u);
  EXPECT_EQ(web.Find("environment")->Find("C")->AsString(), "3");
  // A reset attribute is gone from the tree, not left behind as an empty list.
  EXPECT_EQ(web.Find("dns"), nullptr);
}

// Follows a chain: worker extends web, which extends app in another file. Both services must
// therefore end up with LEVEL from app and PORT from web.
TEST_F(LoaderTest, ExtendsAServiceOfThisFileOrAnother) {
  write("base/common.yaml", "services:\n  app:\n    build: ./src\n    environment: [LEVEL=info]\n");
  write("compose.yaml",
        "services:\n"
        "  web:\n    extends: {file: base/common.yaml, service: app}\n    environment: [PORT=80]\n"
        "  worker:\n    extends: web\n    command: work\n");
  auto project = load();
  ASSERT_TRUE(project) << project.Err().Message();
  ASSERT_EQ(project->services.size(), 2u);
  for (const Service& s : project->services) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.config.Find("extends"), nullptr);
    // The relative path ./src is resolved against the folder of the file that wrote it, base, and
    // not against that of the file that extends it. This holds for worker as well, two steps away.
    EXPECT_EQ(s.config.Find("build")->Find("context")->AsString(), dir() + "/base/src");
    EXPECT_EQ(s.config.Find("environment")->Find("LEVEL")->AsString(), "info");
    EXPECT_EQ(s.config.Find("environment")->Find("PORT")->AsString(), "80");
  }
  EXPECT_EQ(project->services[1].config.Find("command")->Items().at(0).AsString(), "work");
}

// The included file's env_file is found next to that file, in db/, and its variables are moved
// into the environment, after which the attribute is gone. The dependency of web on db is valid
// only because both files end up in one project.
TEST_F(LoaderTest, IncludesAnotherFile) {
  write("db/compose.yaml", "services:\n  db:\n    image: postgres\n    env_file: db.env\n");
  write("db/db.env", "POSTGRES_DB=shop\n");
  write("compose.yaml",
        "include: [db/compose.yaml]\nservices:\n  web:\n    image: nginx\n    depends_on: [db]\n");
  auto project = load();
  ASSERT_TRUE(project) << project.Err().Message();
  ASSERT_EQ(project->services.size(), 2u);
  // The project keeps the including file's services first, so web is at 0 and db at 1; the order
  // by name seen in the written text doesn't apply here.
  const Node& db = project->services.at(1).config;
  EXPECT_EQ(db.Find("environment")->Find("POSTGRES_DB")->AsString(), "shop");
  EXPECT_EQ(db.Find("env_file"), nullptr);
}

// A service without profiles is always kept, and one with profiles needs a match in the
// comma-separated list. So debug stays and tools is dropped, and the name "other", which no
// service uses, is no error.
TEST_F(LoaderTest, ProfilesFromTheProjectEnvironment) {
  write("compose.yaml", "services:\n"
                        "  web: {image: a}\n"
                        "  debug: {image: b, profiles: [debug]}\n"
                        "  tools: {image: c, profiles: [tools]}\n");
  environment_["COMPOSE_PROFILES"] = "debug, other";
  auto project = load();
  ASSERT_TRUE(project) << project.Err().Message();
  std::vector<std::string> names;
  for (const Service& s : project->services) {
    names.push_back(s.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"web", "debug"}));
}

// Messages are compared in full, so a change of wording in the loader or the reader shows up here.
// The cases share one test folder and run in the order of the table.
TEST_F(LoaderTest, Failures) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want; // "@" stands for the test folder
  };
  const std::vector<Case> cases = {
      {"empty file", {{"compose.yaml", "# nothing\n"}}, "empty compose file"},
      {"schema",
       {{"compose.yaml", "services:\n  web:\n    image: a\n    ports: 80\n"}},
       "validating @/compose.yaml: services.web.ports must be a list"},
      {"not a mapping", {{"compose.yaml", "[web]\n"}}, "top-level object must be a mapping"},
      {"numeric service name",
       {{"compose.yaml", "services:\n  80: {image: a}\n"}},
       "non-string key in services: 80"},
      {"undefined dependency",
       {{"compose.yaml", "services:\n  web: {image: a, depends_on: [db]}\n"}},
       "service \"web\" depends on undefined service \"db\": invalid compose project"},
      {"extends cycle",
       {{"compose.yaml", "services:\n  a: {image: x, extends: b}\n  b: {image: x, extends: a}\n"}},
       "Circular reference:\n  a in @/compose.yaml\n  extends b in @/compose.yaml\n  extends a in "
       "@/compose.yaml"},
      {"extends unknown service",
       {{"compose.yaml", "services:\n  a: {image: x, extends: nope}\n"}},
       "cannot extend service \"nope\" in @/compose.yaml: service not found"},
      {"include cycle",
       {{"compose.yaml", "include: [other.yaml]\nservices: {}\n"},
        {"other.yaml", "include: [compose.yaml]\nservices: {}\n"}},
       "include cycle detected:\n@/other.yaml\n include @/compose.yaml"},
      {"duplicate key",
       {{"compose.yaml", "services:\n  web: {image: a}\n  web: {image: b}\n"}},
       "line 3: mapping key \"web\" already defined at line 2"},
      {"missing file", {}, "open @/compose.yaml: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only compose.yaml is removed between cases, which the "missing file" case depends on since
    // it writes nothing. Other files stay, so a new case must not expect other.yaml to be absent.
    fs::remove_all(dir_.Path() / "compose.yaml");
    for (const auto& [name, text] : c.files) {
      write(name, text);
    }
    auto project = load();
    ASSERT_FALSE(project);
    std::string want = c.want;
    // Puts the folder in place of each "@", searching again from the start every time; the extends
    // cycle has three. The folder's path must not contain "@" itself, or the search would find it
    // again and never end.
    for (std::size_t at = want.find('@'); at != std::string::npos; at = want.find('@')) {
      want.replace(at, 1, dir());
    }
    EXPECT_EQ(project.Err().Message(), want);
  }
}

// An unset variable is no failure: it becomes blank, which leaves "nginx:" as the image, and gives
// one warning that names it.
TEST_F(LoaderTest, WarnsAboutUnsetVariables) {
  write("compose.yaml", "services:\n  web:\n    image: nginx:${UNSET_TAG}\n");
  auto project = load();
  ASSERT_TRUE(project) << project.Err().Message();
  EXPECT_EQ(project->services.at(0).config.Find("image")->AsString(), "nginx:");
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "The \"UNSET_TAG\" variable is not set. Defaulting to a blank string."}));
}

} // namespace
} // namespace nubo::compose
