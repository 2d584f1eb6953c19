// What the plan screen keeps between openings in the preference store: the payment methods (a JSON array of each
// method's JSON text) and the plans shown last (the same form, each plan also carrying its number under the key
// that the plan record reads back). UI thread only.
#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "core/api/pay_entity.h"
#include "core/api/plan_entity.h"

class SharedPreferencesUtil;

namespace StoreCache {

// Missing reads as empty; an unreadable value throws DecodeError. `store` outlives each call.
QCoro::Task<std::vector<PayEntity>> readPayList(SharedPreferencesUtil& store);
QCoro::Task<> writePayList(SharedPreferencesUtil& store, std::vector<PayEntity> methods);
QCoro::Task<std::vector<PlanEntity>> readPlanList(SharedPreferencesUtil& store);
QCoro::Task<> writePlanList(SharedPreferencesUtil& store, std::vector<PlanEntity> plans);

} // namespace StoreCache
