// The shared precompiled headers are built with this empty source.
int main() {
    return 0;
}
