#pragma once

#include <string>

#include "http/router.h"
#include "store/database.h"

// One function per family of API routes, each registering its routes under /v1. The database
// outlives the router.
namespace nubo::platform {

void AddAuthRoutes(Router& router, Database& db);
void AddProjectRoutes(Router& router, Database& db);
void AddTokenRoutes(Router& router, Database& db);
void AddVolumeRoutes(Router& router, Database& db);
void AddBucketRoutes(Router& router, Database& db);
void AddConfigRoutes(Router& router, Database& db);
void AddBillingRoutes(Router& router, Database& db);
void AddFootprintRoutes(Router& router, Database& db);
void AddFeedbackRoutes(Router& router, Database& db);
// Deployments with their logs and exec sessions (the two below).
void AddDeploymentRoutes(Router& router, Database& db);
void AddLogRoutes(Router& router, Database& db);
void AddExecRoute(Router& router, Database& db);

// Files of the release location `folder` under /releases (descriptor, archives, checksums), for
// trying the client's self-upgrade; public, like the real release location.
void AddReleaseRoutes(Router& router, std::string folder);

// Every API family above (the release location is optional and added on its own).
void AddAllRoutes(Router& router, Database& db);

} // namespace nubo::platform
