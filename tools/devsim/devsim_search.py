"""Record-file and log search links: not served yet, so these commands
get the device's default answer; register(reg) is where their handlers
will go (devsim_families.py tells how)."""


def register(reg):
    pass
