// Gives the tests' precompiled header a program of the tests' own compile options to be made with.
int main() { return 0; }
