// The sanitizers' options, built into every program of a sanitized build (the asan preset).
// Velumo's programs are also started with an environment that is not the tests' (Samba runs
// velumo-deliver as its message command, other users run velumo and the messenger): any report
// must end the program there too, not only where ASAN_OPTIONS and UBSAN_OPTIONS reach. The
// variables, when set, still come after these and win.
extern "C" {

// Qt keeps some of its memory to the end of the process by design: leaks are not checked.
const char *__asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1";
}

const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
}
