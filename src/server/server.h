#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/records.h"
#include "util/result.h"

namespace nubo::server {

class HttpClient;

// The time window of a footprint query.
struct Period {
  std::chrono::system_clock::time_point Start;
  std::chrono::system_clock::time_point End;
};

// `IsBucketUnique`'s answer: a name counts as free when the platform cannot be asked.
struct BucketUniqueness {
  bool unique = true;
  std::optional<util::Error> error;
};

// Configs or secrets as the platform answered a request about them. A partial success (207) also
// carries the platform's message saying what failed.
struct ConfigResults {
  std::vector<api::ConfigInfo> items;
  std::optional<std::string> partialError;
};

// The platform's verdict on a project's registry credentials.
enum class CredentialsVerdict { kAccepted, kRefused, kUnknownProject };

struct CredentialsAnswer {
  CredentialsVerdict verdict = CredentialsVerdict::kAccepted;
  std::string message; // the platform's reason when they were not accepted
};

// Told of a request that could not even be built (an unusable API address, say), as it happens; the
// operation still fails with that error.
using InvalidRequestObserver = std::function<void(const util::Error&)>;

// The API handle: bearer token and API root, with the process's one HTTP client. Operations return
// domain values; they print nothing. Copies share the client.
class Server {
public:
  Server();
  // A handle with its own client and no observer; for tools and tests.
  Server(std::string authToken, std::string rootEndpoint);
  Server(std::string authToken, std::string rootEndpoint, std::shared_ptr<HttpClient> client,
         InvalidRequestObserver onInvalidRequest);

  void UpdateToken(std::string token) { authToken_ = std::move(token); }
  const std::string& AuthToken() const { return authToken_; }
  const std::string& RootEndpoint() const { return rootEndpoint_; }
  HttpClient& Client() const { return *client_; }
  const InvalidRequestObserver& OnInvalidRequest() const { return onInvalidRequest_; }

  // Authentication.
  util::Result<api::LoginData> Login(const std::string& email, const std::string& password,
                                     const std::string& expiresIn) const;
  util::Status ResetPassword(const std::string& email) const;
  util::Status IsTokenValid() const;
  util::Status UpdatePassword(const std::string& currentPassword, const std::string& newPassword) const;
  util::Result<std::string> CompleteUserOnboarding(const api::CompleteOnboardingPayload& data) const;

  // Projects and registry credentials.
  util::Result<api::Project> CreateProject(const std::string& name, const std::string& accountId,
                                           const std::string& description, bool isDefault) const;
  util::Result<std::vector<api::Project>> ListProjects() const;
  util::Result<api::Project> GetDefaultProjectForAccount(const std::string& account) const;
  util::Result<CredentialsAnswer> UpdateProjectCIRAuth(const std::string& account,
                                                       const std::string& projectName,
                                                       const std::string& configuration) const;

  // Deploy tokens.
  util::Result<api::CreateDeployTokenData> CreateDeployToken() const;
  util::Result<std::vector<api::ScopeToken>> GetDeployTokens() const;
  // An unknown token fails with "token not found".
  util::Status RevokeDeployToken(const std::string& id) const;

  // Deployments.
  util::Result<std::map<std::string, api::Service>> Apply(const std::string& projectName,
                                                          const std::string& account,
                                                          const std::string& yamlConfiguration) const;
  util::Result<std::map<std::string, api::Service>>
  Destroy(const std::string& projectName, const std::string& acc, const std::string& yamlConfiguration) const;
  util::Result<std::vector<api::Service>> ListDeploymentsForAccount(const std::string& accountId,
                                                                    bool showReplicas) const;
  util::Result<std::vector<api::Service>> ListDeploymentsForProjectByName(const std::string& project,
                                                                          bool showReplicas) const;
  util::Result<std::vector<api::ReplicaStatus>> PsDeployments(const std::string& project) const;
  util::Result<std::vector<api::ServiceLog>>
  GetDeploymentLogs(const std::string& project, const std::string& service, const std::string& start,
                    const std::string& end, const std::string& replica, std::uint64_t limit) const;

  // Volumes.
  util::Status CreateVolume(const std::string& name, const std::string& project, std::uint64_t size) const;
  util::Status DestroyVolume(const std::string& name, const std::string& project) const;
  // Empty when the platform says the volume does not exist.
  util::Result<std::optional<api::VolumeInfo>> GetVolume(const std::string& name,
                                                         const std::string& project) const;
  util::Result<std::vector<api::VolumeInfo>> ListAccountVolumes(const std::string& id) const;
  util::Result<std::vector<api::VolumeInfo>> ListProjectVolumes(const std::string& name) const;
  util::Result<api::VolumeInfo> ResizeVolume(const std::string& name, const std::string& project,
                                             std::uint64_t size) const;

  // Buckets.
  util::Result<api::Bucket> CreateBucket(const std::string& name) const;
  util::Status DestroyBucket(const std::string& name) const;
  util::Result<api::BucketCredentials> GetBucketCredentials(const std::string& name) const;
  BucketUniqueness IsBucketUnique(const std::string& name) const;
  util::Result<std::vector<api::ObjectBucket>> ListBuckets() const;

  // Configs and secrets; `endpoint` is "/configs" or "/secrets".
  util::Result<api::ConfigInfo> ApplyConfig(const std::string& endpoint, const std::string& projectName,
                                            const std::string& name, const std::string& content) const;
  util::Result<ConfigResults> DeleteConfigs(const std::string& endpoint, const std::string& projectName,
                                            const std::vector<std::string>& names) const;
  util::Result<ConfigResults> GetConfigs(const std::string& endpoint, const std::string& projectName) const;

  // Billing.
  util::Result<api::BalanceSummary> GetAccountBalance(const std::string& accountId, bool showDetails) const;
  util::Status RedeemPromoCode(const std::string& accountID, const std::string& code) const;

  // Footprint.
  util::Result<api::FootprintMetrics> GetAccountFootprint(const std::string& account, const Period& period,
                                                          bool history) const;
  util::Result<api::FootprintMetrics> GetProjectFootprint(const std::string& project, const Period& period,
                                                          bool history) const;

  // Feedback.
  util::Status CreateBugReport(const api::CreateBugReportPayload& payload) const;
  util::Status CreateGeneralFeedback(const api::CreateGeneralFeedbackPayload& payload) const;

private:
  // This handle with another API root (same token, client and observer), for addresses built from the
  // root as a URL.
  Server rootedAt(std::string root) const;

  std::string authToken_;
  std::string rootEndpoint_;
  std::shared_ptr<HttpClient> client_;
  InvalidRequestObserver onInvalidRequest_;
};

} // namespace nubo::server
