/*
 * Turns volume operations into HTTP calls, each described by a Call. Perform runs those that
 * report only success or failure, Fetch those that return data, and GetVolume uses Exchange
 * because it has to read the envelope before deciding what the answer means. Names in a body are
 * set as given, while those in a path go through Segment.
 */
#include "server/operation.h"

namespace nubo::server {

using detail::Segment;

util::Status Server::CreateVolume(const std::string& name, const std::string& project,
                                  std::uint64_t size) const {
  api::CreateVolumePayload body;
  body.Name = name;
  body.Project = project;
  body.Size = size;
  // The only call here that names a status, 201 (Created); the others leave that member of Call at
  // its default.
  return Perform(*this, Call{"POST", "/volumes", JsonBody(body), 201});
}

util::Status Server::DestroyVolume(const std::string& name, const std::string& project) const {
  api::DestroyVolumePayload body;
  body.Name = name;
  body.Project = project;
  return Perform(*this, Call{"DELETE", "/volumes", JsonBody(body)});
}

// Every status is answered by an envelope, and its own HttpStatus tells whether the volume exists. A
// server error says nothing about the volume, so it must not read as a missing one.
util::Result<std::optional<api::VolumeInfo>> Server::GetVolume(const std::string& name,
                                                               const std::string& project) const {
  // The path has the project before the name, the reverse of the parameters; both are strings, so
  // a swap would still compile.
  auto response = Exchange(*this, Call{"GET", "/volumes/" + Segment(project) + "/" + Segment(name)});
  if (!response) {
    return response.Err();
  }
  auto envelope = ParseResponse<api::VolumeInfo>(response->body);
  if (!envelope) {
    return envelope.Err();
  }
  // Has to come before the next test, which would turn a 503 into "no volume".
  if (envelope->HttpStatus >= 500) {
    return envelope->Message.empty() ? StatusError(envelope->HttpStatus) : util::Error(envelope->Message);
  }
  if (envelope->HttpStatus != 200) {
    // An empty optional is a success, so callers check for an error first and for a value second.
    return std::optional<api::VolumeInfo>();
  }
  return std::optional<api::VolumeInfo>(std::move(envelope->Data));
}

util::Result<std::vector<api::VolumeInfo>> Server::ListAccountVolumes(const std::string& id) const {
  return Fetch<std::vector<api::VolumeInfo>>(*this, Call{"GET", "/accounts/" + Segment(id) + "/volumes"});
}

util::Result<std::vector<api::VolumeInfo>> Server::ListProjectVolumes(const std::string& name) const {
  return Fetch<std::vector<api::VolumeInfo>>(*this,
                                             Call{"GET", "/projects/name/" + Segment(name) + "/volumes"});
}

util::Result<api::VolumeInfo> Server::ResizeVolume(const std::string& name, const std::string& project,
                                                   std::uint64_t size) const {
  api::ResizeVolumePayload body;
  body.Name = name;
  body.Project = project;
  body.RequestedSize = size;
  return Fetch<api::VolumeInfo>(*this, Call{"POST", "/volumes/resize", JsonBody(body)});
}

} // namespace nubo::server
