// The precompiled test header is built with this empty test binary.
int main() {
    return 0;
}
