// Entry points that programs find by symbol name at run time; the library keeps them
// apart so a program that does not link them sees them missing.
extern "C" int vnsim2host_linked = 1;
