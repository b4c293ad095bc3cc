#include "driver/run_status.hpp"

namespace driver {

int RunStatus::fail(int status, const std::string& sentence)
{
    end_with(status, sentence);
    events_.warning(sentence);
    return status;
}

void RunStatus::end_with(int status, const std::string& sentence)
{
    fatal_ = sentence;
    exit_status_ = status;
}

int RunStatus::exit_status(int start_up_status) const
{
    if (start_up_status == ended_by_user) return 0;
    return start_up_status != 0 ? start_up_status : exit_status_;
}

} // namespace driver
