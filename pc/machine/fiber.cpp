#include "pc/machine/fiber.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIBER_ASAN 1
#endif
#endif

#ifdef FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace pc::machine {

struct Fiber::Context {
    ucontext_t caller {};
    ucontext_t fiber {};
    void* stack { nullptr };
    size_t mapped { 0 };
    size_t stack_size { 0 };
    size_t guard { 0 };
#ifdef FIBER_ASAN
    void* caller_fake_stack { nullptr };
    void const* caller_bottom { nullptr };
    size_t caller_size { 0 };
#endif
};

namespace {

#ifdef FIBER_ASAN
// The sanitizer warns once per process, on standard error, that it does not fully support
// switching stacks. Standard error is the terminal the PC is drawn on, so the first switch is
// made with it pointed elsewhere; its real reports still go to the terminal.
void quiet_first_switch()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    int const saved = ::dup(2);
    int const null = ::open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0)
        return;
    ::dup2(null, 2);
    ucontext_t here {}, there {};
    static char stack[16 * 1024];
    getcontext(&there);
    there.uc_stack.ss_sp = stack;
    there.uc_stack.ss_size = sizeof stack;
    there.uc_link = &here;
    makecontext(&there, [] { }, 0);
    swapcontext(&here, &there);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
}
#endif

// makecontext passes only ints, so the fiber being entered is handed over here; there is one
// thread and a fiber is entered only from start().
thread_local Fiber* entering = nullptr;
} // namespace

Fiber::Fiber(size_t stack_size)
    : m_context(std::make_unique<Context>())
{
#ifdef FIBER_ASAN
    quiet_first_switch();
#endif
    auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_context->guard = page;
    m_context->stack_size = (stack_size + page - 1) / page * page;
    m_context->mapped = m_context->stack_size + page;
    void* mapped = mmap(nullptr, m_context->mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    // An overflow hits the guard page below the stack instead of the heap.
    mprotect(mapped, page, PROT_NONE);
    m_context->stack = static_cast<char*>(mapped) + page;
}

Fiber::~Fiber()
{
    munmap(static_cast<char*>(m_context->stack) - m_context->guard, m_context->mapped);
}

void Fiber::trampoline()
{
    Fiber* self = entering;
#ifdef FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->m_context->caller_bottom, &self->m_context->caller_size);
#endif
    try {
        self->m_entry();
    } catch (...) {
        self->m_failure = std::current_exception();
    }
    self->leave();
}

void Fiber::start(std::function<void()> entry)
{
    m_entry = std::move(entry);
    m_failure = nullptr;
    auto& context = *m_context;
    getcontext(&context.fiber);
    context.fiber.uc_stack.ss_sp = context.stack;
    context.fiber.uc_stack.ss_size = context.stack_size;
    context.fiber.uc_link = nullptr;
    makecontext(&context.fiber, &Fiber::trampoline, 0);
    entering = this;
    m_running = true;
#ifdef FIBER_ASAN
    __sanitizer_start_switch_fiber(&context.caller_fake_stack, context.stack, context.stack_size);
#endif
    swapcontext(&context.caller, &context.fiber);
#ifdef FIBER_ASAN
    __sanitizer_finish_switch_fiber(context.caller_fake_stack, nullptr, nullptr);
#endif
    m_running = false;
    if (m_failure) {
        auto failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void Fiber::leave()
{
    auto& context = *m_context;
#ifdef FIBER_ASAN
    // The fiber's frames are abandoned: nullptr lets ASan drop its fake stack.
    __sanitizer_start_switch_fiber(nullptr, context.caller_bottom, context.caller_size);
#endif
    setcontext(&context.caller);
    std::abort(); // setcontext returns only on failure
}

} // namespace pc::machine
