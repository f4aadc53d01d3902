/*
 * Lists an account's volumes, buckets and services as one sequence of Holding values from a single
 * query, optionally narrowed to one project.
 */
#include "store/holdings.h"

namespace nubo::platform {

util::Result<std::vector<Holding>> ListHoldings(Database::Session& session, const std::string& accountId,
                                                const std::string& projectId) {
  // The constants 0, 1 and 2 are cast to Holding::Kind, so they must match its values. Giving a
  // project id leaves out buckets, which carry no project here. Rows are sorted by kind, project
  // and name.
  auto select = session.Prepare(
      "SELECT 0, p.name, v.name, v.size_gb, v.created_at, 0 FROM volumes v JOIN projects p ON p.id = "
      "v.project_id "
      "WHERE v.account_id = ?1 AND (?2 = '' OR v.project_id = ?2) "
      "UNION ALL SELECT 1, '', name, 0, created_at, 0 FROM buckets WHERE account_id = ?1 AND ?2 = '' "
      "UNION ALL SELECT 2, p.name, s.name, 0, s.created_at, s.replicas FROM services s "
      "JOIN projects p ON p.id = s.project_id WHERE s.account_id = ?1 AND (?2 = '' OR s.project_id = ?2) "
      "ORDER BY 1, 2, 3");
  if (!select) {
    return select.Err();
  }
  select->Bind(1, accountId).Bind(2, projectId);
  return select->Rows([](const Statement& row) {
    // Replicas (column 5) go in before the creation time (column 4), unlike their order in the
    // SELECT.
    return Holding{
        static_cast<Holding::Kind>(row.Int(0)), row.Text(1), row.Text(2), row.Int(3), row.Int(5), row.Int(4)};
  });
}

} // namespace nubo::platform
