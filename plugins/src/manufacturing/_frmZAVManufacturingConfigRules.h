#pragma once
#include "core/base/Exceptions.h"
#include "core/base/Variant.h"

#include <map>
#include <string>
#include <vector>

namespace Zavora {

class TQXCustomRecordSet;

// A configuration change that cannot be stored as it stands (the text says why, translated).
class EManufacturingConfig : public EZAVException {
public:
  using EZAVException::EZAVException;
};

// What the configuration form may store: rows of its tables that other rows use are not
// deleted, texts that name rows are there and unique, plan steps have a station and
// distinct numbers. Every check raises EManufacturingConfig.
namespace ManufacturingConfigRules {

// Rows of ASchema (states, resources, stations, kinds of work, plans, plan steps) that
// rows elsewhere still refer to; the message names the first such row and where it is used.
// ANames: the rows' names when they are gone from the database already (checked after the delete).
void CheckNotInUse(const std::string& ASchema, const std::vector<DBID>& AIDs, const std::map<DBID, std::string>* ANames = nullptr);
// The rows' names as the messages give them.
std::map<DBID, std::string> NamesOf(const std::string& ASchema, const std::vector<DBID>& AIDs);
// Deletes the rows that belong to these rows: a plan's steps, a step's material, resources
// and kinds of work, a station's staff. Run inside the transaction that deletes the rows.
void DeleteOwnedRows(const std::string& ASchema, const std::vector<DBID>& AIDs);
// Every row names itself in AField, and no two rows with the same text (letter case aside).
void CheckUniqueTexts(TQXCustomRecordSet& ARows, const std::string& AField, const std::string& ATableCaption);
// The steps of one plan: each at a station, no step number twice.
void CheckPlanSteps(TQXCustomRecordSet& ASteps, const std::string& APlanCaption);
// The numbers of the jobs that run from these plans (started, neither finished nor cancelled).
std::vector<std::string> RunningJobsOfPlans(const std::vector<DBID>& APlanIDs);
// The question before plan changes are stored while jobs run from the plan.
std::string RunningJobsQuestion(const std::vector<std::string>& AJobNumbers);

} // namespace ManufacturingConfigRules

} // namespace Zavora
