/*
 * Defines the platform's tables as one SQL script and runs it on a session. Accounts are the root:
 * the other tables refer to them by account_id, except promo_codes, which holds codes open to all
 * accounts. Each table stands after the ones it references. Names of volumes, configs and services
 * need only be unique within their project, and a config and a secret may share one because kind
 * is part of the key. Bucket names are the primary key alone, so two accounts cannot hold the same
 * one. The key of promo_redemptions lets an account redeem a given code once.
 */
#include "store/schema.h"

namespace nubo::platform {

namespace {

// Every row that belongs to a user carries its account id, and every query filters on it.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  plan TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  onboarding_pending INTEGER NOT NULL,
  password_change_required INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('login', 'deploy')),
  user_id TEXT NOT NULL REFERENCES users(id),
  account_id TEXT NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  is_default INTEGER NOT NULL,
  registry_credentials TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, name)
);
-- The default project is looked up on most calls; without this an account's every project is read.
CREATE INDEX IF NOT EXISTS projects_default ON projects (account_id) WHERE is_default = 1;
CREATE TABLE IF NOT EXISTS volumes (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  project_id TEXT NOT NULL REFERENCES projects(id),
  name TEXT NOT NULL,
  size_gb INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (project_id, name)
);
CREATE TABLE IF NOT EXISTS buckets (
  name TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  access_key TEXT NOT NULL,
  secret_key TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS configs (
  account_id TEXT NOT NULL REFERENCES accounts(id),
  project_id TEXT NOT NULL REFERENCES projects(id),
  kind TEXT NOT NULL CHECK (kind IN ('config', 'secret')),
  name TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, kind, name)
);
CREATE TABLE IF NOT EXISTS services (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  project_id TEXT NOT NULL REFERENCES projects(id),
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  image TEXT NOT NULL,
  replicas INTEGER NOT NULL,
  size TEXT NOT NULL,
  ports TEXT NOT NULL,
  environment TEXT NOT NULL,
  public_url TEXT NOT NULL,
  domain_name TEXT NOT NULL,
  schedule TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (project_id, name)
);
CREATE TABLE IF NOT EXISTS promo_codes (
  code TEXT PRIMARY KEY,
  amount_cents INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS promo_redemptions (
  code TEXT NOT NULL REFERENCES promo_codes(code),
  account_id TEXT NOT NULL REFERENCES accounts(id),
  redeemed_at INTEGER NOT NULL,
  PRIMARY KEY (code, account_id)
);
CREATE TABLE IF NOT EXISTS feedback (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  kind TEXT NOT NULL,
  client_version TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

} // namespace

// Each statement says IF NOT EXISTS, so a repeated run leaves tables and rows as they are. For the
// same reason, a column added to the script does not reach a table that already exists; that takes
// an ALTER TABLE. The projects_default index is not unique: that an account has one default
// project is kept by InsertProject, not by the database.
util::Status CreateSchema(Database::Session& session) { return session.Exec(kSchema); }

} // namespace nubo::platform
