#pragma once
// The gate for searches written in plain language: it would turn a query
// into search options on top of a base. No translator exists on this system,
// so it answers none for every query and every caller goes on with its own
// options. Pure; any thread.

#include "storage/searchoptions.h"

#include <QString>

#include <optional>

namespace tarnwick::model::NaturalLanguageSearch {

std::optional<storage::SearchOptions> translate(const QString& query, const storage::SearchOptions& base);

} // namespace tarnwick::model::NaturalLanguageSearch
