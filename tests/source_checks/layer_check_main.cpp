// An empty program that links one layer's library with every object of it
// kept: the link fails when the layer calls into a layer above it.
int main() { return 0; }
