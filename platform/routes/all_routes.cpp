/*
 * Registers every route group on one router over one database; the router takes the first match,
 * so this order settles overlapping patterns.
 */
#include "routes/routes.h"

namespace nubo::platform {

void AddAllRoutes(Router& router, Database& db) {
  AddAuthRoutes(router, db);
  AddProjectRoutes(router, db);
  AddTokenRoutes(router, db);
  AddVolumeRoutes(router, db);
  AddBucketRoutes(router, db);
  AddConfigRoutes(router, db);
  AddBillingRoutes(router, db);
  AddFootprintRoutes(router, db);
  AddFeedbackRoutes(router, db);
  AddDeploymentRoutes(router, db);
}

} // namespace nubo::platform
