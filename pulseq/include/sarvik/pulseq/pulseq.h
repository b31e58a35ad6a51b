#ifndef SARVIK_PULSEQ_PULSEQ_H
#define SARVIK_PULSEQ_PULSEQ_H

// Pulseq files in and out (library sarvik::pulseq, standard library only).
// Every front end (Python, MATLAB/Octave) uses these; none parses or
// formats a file itself.
#include "sarvik/pulseq/error.h"
#include "sarvik/pulseq/reader.h"
#include "sarvik/pulseq/sampler.h"
#include "sarvik/pulseq/sequence.h"
#include "sarvik/pulseq/system.h"
#include "sarvik/pulseq/units.h"
#include "sarvik/pulseq/writer.h"

#endif
