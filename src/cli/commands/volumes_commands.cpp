/*
 * Carries out the create, destroy, list and resize commands for volumes. Each public handler
 * passes its work to a function of the same name in lower case, which returns a status at the
 * first failure, and Ended turns that status into the outcome. Names, projects and sizes are
 * settled first, from the options or by asking, and only then is a change requested through
 * SpinnerStep. Destroy and resize share volumeTarget, which also looks the volume up, so both have
 * its record before they change anything.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <re2/re2.h>

#include "cli/commands/volumes.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "config/build_settings.h"

namespace nubo::cli::commands {
namespace {

// The name from the command line when given, else asked for; both must match VolumeNameValidation().
util::Result<std::string> volumeName(const std::optional<std::string>& given, std::string_view question,
                                     IoContext& io) {
  if (given) {
    // A bad name from the command line fails at once instead of leading to a question. FullMatch
    // tests the whole text, so a valid part inside a bad name is not enough.
    if (!re2::RE2::FullMatch(*given, VolumeNameValidation())) {
      PrintError(io.err, "Please provide a valid name: the name must contain only lowercase alphanumeric "
                         "characters or '-'\n");
      return util::Error("invalid volume name");
    }
    return *given;
  }
  auto answer =
      StringPromptWithValidation(io, question, "name", VolumeNameValidation(), "the VOLUME argument");
  // AnswerNeededError is returned without this hint, which is printed only for the other failures.
  if (!answer && !answer.Err().Is(AnswerNeededError())) {
    PrintError(io.err, "Please provide a valid name.\n");
  }
  return answer;
}

// The project flag when given, else the account's default project, announced.
util::Result<std::string> volumeProject(const Volumes& v, const std::string& project, bool projectSet,
                                        IoContext& io) {
  return ProjectOrDefault(v.s, v.c.Account, {project, projectSet}, DefaultProjectStyle::kAnnounce, io);
}

// The size flag when given, else asked for; within [min, max] (min <= max) either way.
util::Result<std::uint64_t> volumeSize(const std::optional<std::uint64_t>& given, std::uint64_t min,
                                       std::uint64_t max, IoContext& io) {
  if (given) {
    // A flag outside the range is neither clamped nor replaced by a question: it falls through to
    // the shared message at the end. With min 6 and max 100, both 6 and 100 pass and 5 does not.
    if (*given >= min && *given <= max) {
      return *given;
    }
  } else {
    // Both bounds are at most kMaxVolumeSizeGB here, so they fit the prompt's signed range.
    auto answer =
        NumericPrompt(io, fmt::format("Enter the new volume size in gigabytes (min {}, max {})", min, max),
                      true, static_cast<std::int64_t>(min), static_cast<std::int64_t>(max), "--size");
    if (answer) {
      return static_cast<std::uint64_t>(*answer);
    }
    // Leaves before the range message, which speaks of a wrong size and not of a missing answer.
    if (answer.Err().Is(AnswerNeededError())) {
      return answer.Err();
    }
  }
  PrintError(io.err, "Invalid size. Minimum is {}G, maximum is {}G.\n", min, max);
  return util::Error("invalid volume size");
}

// The volume's record, or none when the platform says it does not exist; a failure is reported.
util::Result<std::optional<api::VolumeInfo>> fetchVolume(const server::Server& s, const std::string& name,
                                                         const std::string& project, IoContext& io) {
  auto volume = s.GetVolume(name, project);
  // Keeps two cases apart: an error means the lookup itself failed and is printed here, while a
  // success holding no record means the volume does not exist and is left to the caller to report.
  if (!volume) {
    PrintError(io.err, "\nCannot retrieve volume info: {}\n", volume.Err().Message());
  }
  return volume;
}

// An existing volume a command acts on: its name (asked for when not given), its project and the
// platform's record of it, none when it does not exist.
struct VolumeTarget {
  std::string name;
  std::string project;
  std::optional<api::VolumeInfo> volume;
};

// Checks the name before the project is settled and looks the volume up last, since the lookup
// needs both. A missing volume is still a success here, so callers must test `volume` before using
// it.
util::Result<VolumeTarget> volumeTarget(const Volumes& v, const std::optional<std::string>& givenName,
                                        const std::string& project, bool projectSet, IoContext& io) {
  auto name = volumeName(givenName, "Enter the volume's name", io);
  if (!name) {
    return name.Err();
  }
  auto chosen = volumeProject(v, project, projectSet, io);
  if (!chosen) {
    return chosen.Err();
  }
  auto volume = fetchVolume(v.s, *name, *chosen, io);
  if (!volume) {
    return volume.Err();
  }
  return VolumeTarget{std::move(*name), std::move(*chosen), std::move(*volume)};
}

util::Status create(const Volumes& v, const CreateVolumeOptions& options, IoContext& io) {
  auto name =
      volumeName(options.name,
                 "Enter the volume name using only lowercase alphanumeric characters or '-' (examples: "
                 "'my-volume', 'vol1')",
                 io);
  if (!name) {
    return name.Err();
  }
  auto project = volumeProject(v, options.project, options.projectSet, io);
  if (!project) {
    return project.Err();
  }
  auto size = volumeSize(options.size, kMinVolumeSizeGB, kMaxVolumeSizeGB, io);
  if (!size) {
    return size.Err();
  }

  PrintMessage(io.out, "\nCreating the following persistent volume:\n\n");
  PrintTable(io, {{"PROJECT", "NAME", "SIZE"}, {*project, *name, fmt::format("{}G", *size)}});
  PrintMessage(io.out, "\n");

  // The request goes out only in this step, after all input has been accepted and the summary
  // above has been printed.
  auto created = SpinnerStep(io, "Creating volume", detail::VolumeFailure("create", *name),
                             [&] { return v.s.CreateVolume(*name, *project, *size); });
  if (!created) {
    return created;
  }
  PrintMessage(
      io.out, "\nVolume '{}' has been created. You can now mount it on your services via the compose file.\n",
      *name);
  return {};
}

// Shows what is about to be lost and, unless forced, asks before going on.
util::Status confirmDestroy(const api::VolumeInfo& volume, bool force, IoContext& io) {
  PrintMessage(io.out, "You are about to destroy the following persistent volume:\n\n");
  // Printed with `force` as well, which is merely handed on to ConfirmDestruction.
  PrintTable(io, detail::GetVolumeTable({volume}));
  PrintMessage(io.out, "\nThis action will permanently delete all your data!\n");
  return ConfirmDestruction(io, force, "Operation cancelled\n");
}

util::Status destroy(const Volumes& v, const DestroyVolumeOptions& options, IoContext& io) {
  auto target = volumeTarget(v, options.name, options.project, options.projectSet, io);
  if (!target) {
    return target.Err();
  }
  // References into `target`, which lives until the function returns; the lambda below uses them
  // too.
  const std::string& name = target->name;
  const std::string& project = target->project;
  const std::optional<api::VolumeInfo>& volume = target->volume;
  PrintMessage(io.out, "\n");
  if (!volume) {
    PrintError(io.err, "Cannot destroy volume '{}': volume does not exist.\n", name);
    return util::Error("volume does not exist");
  }
  // Must come before DestroyVolume: a refusal arrives as a failed status and ends the command with
  // nothing deleted.
  if (auto confirmed = confirmDestroy(*volume, options.force, io); !confirmed) {
    return confirmed;
  }
  auto destroyed = SpinnerStep(io, "Destroying volume", {fmt::format("\nCannot destroy volume '{}': ", name)},
                               [&] { return v.s.DestroyVolume(name, project); });
  if (!destroyed) {
    return destroyed;
  }
  PrintMessage(io.out, "\nVolume '{}' has been destroyed.\n", name);
  return {};
}

util::Status list(const Volumes& v, const ListVolumesOptions& options, IoContext& io) {
  const bool forProject = !options.project.empty();
  auto volumes = SpinnerStep(io, forProject ? "Listing project volumes" : "Listing account volumes",
                             {"\nCannot list volumes: "}, [&] {
                               return forProject ? v.s.ListProjectVolumes(options.project)
                                                 : v.s.ListAccountVolumes(v.c.Account);
                             });
  if (!volumes) {
    return volumes.Err();
  }
  // Returns before the blank line and the table, so that neither gets mixed into the JSON text.
  if (io.settings.json) {
    PrintJson(io.out, detail::EncodeVolumesJson(*volumes));
    return {};
  }
  PrintMessage(io.out, "\n");
  PrintTable(io, detail::GetVolumeTable(*volumes));
  return {};
}

// The current size in gigabytes; 0 when unreadable, which must not block the resize: any size from
// the minimum is then offered.
std::uint64_t currentSize(const api::VolumeInfo& volume, IoContext& io) {
  auto parsed = detail::ParseVolumeSize(volume.Size);
  // A size such as "5Gi" lands here too, since ParseVolumeSize accepts only whole multiples of
  // 10^9 bytes. The message is printed but the resize goes on, and the 0 makes current + 1 equal
  // to the minimum of 1.
  if (!parsed) {
    PrintError(io.err, "Failed to retrieve volume size: {}.\nIf this problem persists, please contact {}.\n",
               parsed.Err().Message(), config::kSupportEmail);
    return 0;
  }
  return *parsed;
}

util::Status resize(const Volumes& v, const ResizeVolumeOptions& options, IoContext& io) {
  auto target = volumeTarget(v, options.name, options.project, options.projectSet, io);
  if (!target) {
    return target.Err();
  }
  const std::string& name = target->name;
  const std::string& project = target->project;
  const std::optional<api::VolumeInfo>& volume = target->volume;
  if (!volume) {
    PrintError(io.err, "Cannot resize volume '{}': volume does not exist.\n", name);
    return util::Error("volume does not exist");
  }
  const std::uint64_t current = currentSize(*volume, io);
  // Keeps min <= max for volumeSize: at 100 the range would start at 101 and end at 100. At 99 it
  // is exactly 100 to 100, and a volume already above the maximum, say 1T, stops here as well.
  if (current >= kMaxVolumeSizeGB) {
    PrintError(io.err, "Cannot resize volume '{}': it is already at the maximum size of {}G.\n", name,
               kMaxVolumeSizeGB);
    return util::Error("volume at the maximum size");
  }
  // The lower bound is one above the current size, so a 5G volume can go to anything from 6G to
  // 100G but neither stay nor shrink.
  auto size = volumeSize(options.size, current + 1, kMaxVolumeSizeGB, io);
  if (!size) {
    return size.Err();
  }
  auto resized = SpinnerStep(io, "Resizing volume", detail::VolumeFailure("resize", name),
                             [&] { return v.s.ResizeVolume(name, project, *size); });
  if (!resized) {
    return resized.Err();
  }
  // UsedBy comes from the record the resize returned, not from the one fetched earlier, so the
  // restart hint follows the later answer.
  PrintMessage(io.out, "\nVolume '{}' has been resized. {}\n", name,
               resized->UsedBy.empty()
                   ? ""
                   : "You might need to restart the services mounting this volume to reflect the new size.");
  return {};
}

} // namespace

Outcome Volumes::Create(const CreateVolumeOptions& options, IoContext& io) const {
  return Ended(io.err, create(*this, options, io));
}

Outcome Volumes::Destroy(const DestroyVolumeOptions& options, IoContext& io) const {
  return Ended(io.err, destroy(*this, options, io));
}

Outcome Volumes::List(const ListVolumesOptions& options, IoContext& io) const {
  return Ended(io.err, list(*this, options, io));
}

Outcome Volumes::Resize(const ResizeVolumeOptions& options, IoContext& io) const {
  return Ended(io.err, resize(*this, options, io));
}

} // namespace nubo::cli::commands
