#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <re2/re2.h>

#include "cli/commands/volumes.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "cli/table.h"
#include "config/build_settings.h"

namespace nubo::cli::commands {
namespace {

// The name from the command line when given, else asked for; both must match VolumeNameValidation.
util::Result<std::string> volumeName(const std::optional<std::string>& given, std::string_view question,
                                     IoContext& io) {
  if (given) {
    if (!re2::RE2::FullMatch(*given, VolumeNameValidation)) {
      PrintError(io.err, "Please provide a valid name: the name must contain only lowercase alphanumeric "
                         "characters or '-'\n");
      return util::Error("invalid volume name");
    }
    return *given;
  }
  auto answer = StringPromptWithValidation(io, question, "name", VolumeNameValidation);
  if (!answer) {
    PrintError(io.err, "Please provide a valid name.\n");
  }
  return answer;
}

// The project flag when given, else the account's default project, announced.
util::Result<std::string> volumeProject(const Volumes& v, const std::string& project, bool projectSet,
                                        IoContext& io) {
  if (projectSet) {
    return project;
  }
  auto found = v.s.GetDefaultProjectForAccount(v.c.Account);
  if (!found) {
    PrintError(io.err, "\nCannot retrieve default project\n");
    return found.Err();
  }
  PrintMessage(io.out, "No project name has been specified, your default project will be used ({}).\n",
               found->Name);
  return found->Name;
}

// The size flag when given, else asked for; within [min, max] (min <= max) either way.
util::Result<std::uint64_t> volumeSize(const std::optional<std::uint64_t>& given, std::uint64_t min,
                                       std::uint64_t max, IoContext& io) {
  if (given) {
    if (*given >= min && *given <= max) {
      return *given;
    }
  } else {
    // Both bounds are at most kMaxVolumeSizeGB here, so they fit the prompt's signed range.
    auto answer =
        NumericPrompt(io, fmt::format("Enter the new volume size in gigabytes (min {}, max {})", min, max),
                      true, static_cast<std::int64_t>(min), static_cast<std::int64_t>(max));
    if (answer) {
      return static_cast<std::uint64_t>(*answer);
    }
  }
  PrintError(io.err, "Invalid size. Minimum is {}G, maximum is {}G.\n", min, max);
  return util::Error("invalid volume size");
}

// The platform's answer about one volume; its HttpStatus tells whether the volume exists.
util::Result<api::ApiResponse<api::VolumeInfo>> fetchVolume(const server::Server& s, const std::string& name,
                                                            const std::string& project, IoContext& io) {
  auto reply = s.GetVolume(name, project);
  if (!reply) {
    PrintError(io.err, "\nCannot retrieve volume info: {}\n", reply.Err().Message());
    return reply.Err();
  }
  // A server error says nothing about the volume, so it must not be reported as a missing one.
  if (reply->HttpStatus >= 500) {
    const std::string reason = reply->Message.empty()
                                   ? fmt::format("received response {} from server", reply->HttpStatus)
                                   : reply->Message;
    PrintError(io.err, "\nCannot retrieve volume info: {}\n", reason);
    return util::Error(reason);
  }
  return reply;
}

} // namespace

util::Status Volumes::Create(const CreateVolumeOptions& options, IoContext& io) const {
  auto name =
      volumeName(options.name,
                 "Enter the volume name using only lowercase alphanumeric characters or '-' (examples: "
                 "'my-volume', 'vol1')",
                 io);
  if (!name) {
    return name.Err();
  }
  auto project = volumeProject(*this, options.project, options.projectSet, io);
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

  Spinner spinner(io.out, "Creating volume");
  spinner.Show();
  if (auto created = s.CreateVolume(*name, *project, *size); !created) {
    spinner.Failure();
    PrintError(io.err, "\nCannot create volume '{}': {}.\n", *name, created.Err().Message());
    return created;
  }
  spinner.Success();
  PrintMessage(
      io.out, "\nVolume '{}' has been created. You can now mount it on your services via the compose file.\n",
      *name);
  return {};
}

util::Status Volumes::Destroy(const DestroyVolumeOptions& options, IoContext& io) const {
  auto name = volumeName(options.name, "Enter the volume's name", io);
  if (!name) {
    return name.Err();
  }
  auto project = volumeProject(*this, options.project, options.projectSet, io);
  if (!project) {
    return project.Err();
  }
  auto volume = fetchVolume(s, *name, *project, io);
  if (!volume) {
    return volume.Err();
  }
  PrintMessage(io.out, "\n");
  if (volume->HttpStatus != 200) {
    PrintError(io.err, "Cannot destroy volume '{}': volume does not exist.\n", *name);
    return util::Error("volume does not exist");
  }

  PrintMessage(io.out, "You are about to destroy the following persistent volume:\n\n");
  PrintTable(io, detail::getVolumeTable({volume->Data}));
  PrintMessage(io.out, "\nThis action will permanently delete all your data!\n");
  if (!options.force) {
    auto answer = StringPrompt(io, "\nAre you sure you want to continue [yes/no]?", false);
    if (!answer || *answer != "yes") {
      PrintMessage(io.out, "Operation cancelled\n");
      return util::Error("operation cancelled");
    }
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, "Destroying volume");
  spinner.Show();
  if (auto destroyed = s.DestroyVolume(*name, *project); !destroyed) {
    spinner.Failure();
    PrintError(io.err, "\nCannot destroy volume '{}': {}\n", *name, destroyed.Err().Message());
    return destroyed;
  }
  spinner.Success();
  PrintMessage(io.out, "\nVolume '{}' has been destroyed.\n", *name);
  return {};
}

util::Status Volumes::List(const ListVolumesOptions& options, IoContext& io) const {
  const bool forProject = !options.project.empty();
  Spinner spinner(io.out, forProject ? "Listing project volumes" : "Listing account volumes");
  spinner.Show();
  auto volumes = forProject ? s.ListProjectVolumes(options.project) : s.ListAccountVolumes(c.Account);
  if (!volumes) {
    spinner.Failure();
    PrintError(io.err, "\nCannot list volumes: {}\n", volumes.Err().Message());
    return volumes.Err();
  }
  spinner.Success();
  PrintMessage(io.out, "\n");
  PrintTable(io, detail::getVolumeTable(volumes->Data));
  return {};
}

util::Status Volumes::Resize(const ResizeVolumeOptions& options, IoContext& io) const {
  auto name = volumeName(options.name, "Enter the volume's name", io);
  if (!name) {
    return name.Err();
  }
  auto project = volumeProject(*this, options.project, options.projectSet, io);
  if (!project) {
    return project.Err();
  }
  auto volume = fetchVolume(s, *name, *project, io);
  if (!volume) {
    return volume.Err();
  }
  if (volume->HttpStatus != 200) {
    PrintError(io.err, "Cannot resize volume '{}': volume does not exist.\n", *name);
    return util::Error("volume does not exist");
  }

  // An unreadable current size must not block the resize: any size from the minimum is then offered.
  std::uint64_t current = 0;
  if (auto parsed = detail::parseVolumeSize(volume->Data.Size)) {
    current = *parsed;
  } else {
    PrintError(io.err, "Failed to retrieve volume size: {}.\nIf this problem persists, please contact {}.\n",
               parsed.Err().Message(), config::SupportEmail);
  }
  if (current >= kMaxVolumeSizeGB) {
    PrintError(io.err, "Cannot resize volume '{}': it is already at the maximum size of {}G.\n", *name,
               kMaxVolumeSizeGB);
    return util::Error("volume at the maximum size");
  }
  const std::uint64_t smallest = current + 1;
  auto size = volumeSize(options.size, smallest, kMaxVolumeSizeGB, io);
  if (!size) {
    return size.Err();
  }

  Spinner spinner(io.out, "Resizing volume");
  spinner.Show();
  auto resized = s.ResizeVolume(*name, *project, *size);
  if (!resized) {
    spinner.Failure();
    PrintError(io.err, "\nCannot resize volume '{}': {}.\n", *name, resized.Err().Message());
    return resized.Err();
  }
  spinner.Success();
  PrintMessage(io.out, "\nVolume '{}' has been resized. {}\n", *name,
               resized->Data.UsedBy.empty()
                   ? ""
                   : "You might need to restart the services mounting this volume to reflect the new size.");
  return {};
}

} // namespace nubo::cli::commands
