#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;
using detail::segment;

util::Status Server::CreateVolume(const std::string& name, const std::string& project,
                                  std::uint64_t size) const {
  api::CreateVolumePayload body;
  body.Name = name;
  body.Project = project;
  body.Size = size;
  auto response = MakeRequestWithPayload(*this, endpoint(*this, "/volumes"), "POST", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 201) {
    return errorFromEmptyResponse(*response);
  }
  return {};
}

util::Status Server::DestroyVolume(const std::string& name, const std::string& project) const {
  api::DestroyVolumePayload body;
  body.Name = name;
  body.Project = project;
  auto response = MakeRequestWithPayload(*this, endpoint(*this, "/volumes"), "DELETE", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return {};
}

// Every status is answered by an envelope; its HttpStatus tells whether the volume exists.
util::Result<api::ApiResponse<api::VolumeInfo>> Server::GetVolume(const std::string& name,
                                                                  const std::string& project) const {
  auto response = MakeRequest(*this, endpoint(*this, "/volumes/" + segment(project) + "/" + segment(name)),
                              "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  return ParseResponse<api::VolumeInfo>(response->body);
}

util::Result<api::ApiResponse<std::vector<api::VolumeInfo>>>
Server::ListAccountVolumes(const std::string& id) const {
  auto response =
      MakeRequest(*this, endpoint(*this, "/accounts/" + segment(id) + "/volumes"), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<std::vector<api::VolumeInfo>>(response->body);
}

util::Result<api::ApiResponse<std::vector<api::VolumeInfo>>>
Server::ListProjectVolumes(const std::string& name) const {
  auto response = MakeRequest(*this, endpoint(*this, "/projects/name/" + segment(name) + "/volumes"), "GET",
                              bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<std::vector<api::VolumeInfo>>(response->body);
}

util::Result<api::ApiResponse<api::VolumeInfo>>
Server::ResizeVolume(const std::string& name, const std::string& project, std::uint64_t size) const {
  api::ResizeVolumePayload body;
  body.Name = name;
  body.Project = project;
  body.RequestedSize = size;
  auto response =
      MakeRequestWithPayload(*this, endpoint(*this, "/volumes/resize"), "POST", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<api::VolumeInfo>(response->body);
}

} // namespace nubo::server
