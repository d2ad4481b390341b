#include "KorvoPch.h"
int main() { return 0; }
