/*
 * Supplies the out-of-line constructor and destructor, both defaulted and without effects.
 */
#include "DSP/AlgorithmicSynthProcessor.h"

AlgorithmicSynthProcessor::AlgorithmicSynthProcessor() = default;
AlgorithmicSynthProcessor::~AlgorithmicSynthProcessor() = default;
