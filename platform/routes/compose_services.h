#pragma once

#include <string>
#include <vector>

#include "store/services.h"
#include "util/result.h"

namespace nubo::platform {

// The services a received compose project asks for, read with the client's own loader. Fills every
// field of ServiceRow but the ids, the project and the creation time. Errors name the service.
//
// Besides the compose attributes (image, ports, environment, deploy.replicas, default 1) these labels
// are read:
//   io.nubo.kind                   kind of workload, "deployment" unless given
//   io.nubo.size                   nano, micro, small (default), medium, large or xlarge
//   io.nubo.public                 "true" gives the service a public URL
//   io.nubo.domain                 a custom domain name; implies io.nubo.public
//   io.nubo.schedule.start / .end  five-field cron expressions scaling the service up and down
//   io.nubo.schedule.timezone      the zone of those expressions, "UTC" unless given
//   io.nubo.schedule.min-replicas  replicas kept outside the schedule, 0 unless given
util::Result<std::vector<ServiceRow>> ReadComposeServices(const std::string& yaml,
                                                          const std::string& projectName);

// Only the service names: destroy requests carry nothing else, so they are not validated as a whole.
util::Result<std::vector<std::string>> ReadServiceNames(const std::string& yaml);

} // namespace nubo::platform
