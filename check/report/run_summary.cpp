/*
 * Tallies each folder's outcomes against the rows by index, so both must share one order, then
 * derives the run's exit status from the folder summaries.
 */
#include "check/report/run_summary.hpp"

#include <algorithm>

folder_summary summarised(const std::vector<const check_case*>& rows,
                          const std::vector<case_outcome>& outcomes)
{
    folder_summary summary{.checked = true};
    for (std::size_t n = 0; n < rows.size() && n < outcomes.size(); ++n) {
        const bool ok = outcomes[n].is == case_outcome::kind::ok;
        const bool broken = outcomes[n].is == case_outcome::kind::broken;
        // Indexing creates a zeroed tally on first use, so a program with no rows gets no entry,
        // and the JUnit writer skips its suite.
        for (tally* group : {&summary.programs[rows[n]->program], &summary.levels[rows[n]->at]}) {
            group->held += ok ? 1 : 0;
            group->run += 1;
            group->broken += broken ? 1 : 0;
        }
        if (!ok && !summary.first_failed) {
            summary.first_failed = n;
        }
        summary.any_broken = summary.any_broken || broken;
        summary.any_ran = summary.any_ran || !broken;
    }
    // Tests whether an index is set, not its value: a failure at row 0 still gives 1.
    summary.status = summary.any_broken ? 2 : summary.first_failed ? 1 : 0;
    return summary;
}

run_summary summarised(const std::vector<const check_case*>& rows,
                       const std::vector<folder_report>& folders)
{
    run_summary summary;
    for (const folder_report& folder : folders) {
        // An unchecked folder still gets an entry, with the default status 2, keeping summaries
        // and folders aligned by index.
        summary.folders.push_back(folder.not_checked.empty() ? summarised(rows, folder.outcomes)
                                                             : folder_summary{});
        summary.folders_held += summary.folders.back().status == 0 ? 1U : 0U;
    }
    if (summary.folders.size() == 1) {
        summary.status = summary.folders.front().status;
    } else if (summary.folders_held == summary.folders.size()) {
        summary.status = 0;
    } else {
        // With two folders held and one unchecked, 2 of 3 held and cases ran, so 1.
        summary.status = std::any_of(summary.folders.begin(), summary.folders.end(),
                                     [](const folder_summary& each) { return each.any_ran; })
                             ? 1
                             : 2;
    }
    return summary;
}
