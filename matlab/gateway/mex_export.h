#ifndef SARVIK_MEX_EXPORT_H
#define SARVIK_MEX_EXPORT_H

// Marks mexFunction as the module's one exported symbol (everything else is
// built with hidden visibility).
#if defined(_WIN32)
#define SARVIK_MEX_EXPORT __declspec(dllexport)
#else
#define SARVIK_MEX_EXPORT __attribute__((visibility("default")))
#endif

#endif
