#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"

#include <cassert>
#include <utility>

namespace address {

Manager::Manager(
    Console& console, TextFile& file, Printer& printer, std::string database_name, std::string file_name)
    : m_console(console)
    , m_file(file)
    , m_printer(printer)
    , m_database_name(std::move(database_name))
    , m_file_name(file_name.empty() ? m_database_name : std::move(file_name))
{
}

int Manager::run()
{
    try {
        run_trapped(&Manager::start);
        for (;;)
            run_trapped(&Manager::restart_point);
    } catch (ProgramEnd const& end) {
        finish_printing();
        return end.exit_code;
    }
}

// The one place a ServiceError is caught: the trap either ends the program or returns, and the
// caller then goes on at the restart point.
void Manager::run_trapped(void (Manager::*step)())
{
    try {
        (this->*step)();
    } catch (ServiceError const& error) {
        error_trap(error.error_number());
    }
}

// A spooled listing becomes a job only when the device is closed. Nothing is left to report a
// failure to at this point: the screen has already been handed back.
void Manager::finish_printing()
{
    try {
        m_printer.close();
    } catch (ServiceError const&) {
    }
}

void Manager::start()
{
    m_console.set_program_line(program_line::start);
    load_database();
}

void Manager::restart_point()
{
    m_text_fg = 15;
    m_text_bg = 9;
    main_loop();
}

void Manager::exit_tail(int exit_code)
{
    m_console.print_line(m_exit_message);
    throw ProgramEnd { exit_code };
}

void Manager::end_with_message(std::string message)
{
    m_exit_message = std::move(message);
    m_console.print_line();
    // A caller such as a script must be able to tell that the program could not do its work.
    exit_tail(failure_exit_code);
}

int Manager::record_limit() const
{
    assert(record_count_fit(m_record_count) == RecordCountFit::Fits);
    return static_cast<int>(m_record_count);
}

} // namespace address
