#pragma once

// Every request payload and resource record of the platform's API, with the envelope around them.
// Encode and decode them with api/json_codec.h.

#include "api/auth_records.h"
#include "api/billing_records.h"
#include "api/bucket_records.h"
#include "api/config_records.h"
#include "api/envelope.h"
#include "api/feedback_records.h"
#include "api/footprint_records.h"
#include "api/project_records.h"
#include "api/service_records.h"
#include "api/token_records.h"
#include "api/volume_records.h"
