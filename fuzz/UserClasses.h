#pragma once

// Registers, once, the classes a library user adds at start-up: one through each of the six
// public registration calls, each on a built-in base and under an identifier or key no
// built-in class has. The tag target reads its inputs with them in the registries, and the
// seed writer gives each a seed.
void RegisterUserClasses();
