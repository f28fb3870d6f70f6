/*
 * Answers std::nullopt whatever the arguments; both parameters are cast to void to avoid
 * unused-parameter warnings.
 */
#include "model/tools/naturallanguagesearch.h"

namespace tarnwick::model::NaturalLanguageSearch {

std::optional<storage::SearchOptions> translate(const QString& query, const storage::SearchOptions& base)
{
    (void)query;
    (void)base;
    return std::nullopt;
}

} // namespace tarnwick::model::NaturalLanguageSearch
