"""Alarm upload links (alarm arming and the alarm messages sent on them): not served yet, so these commands
get the device's default answer; register(reg) is where their handlers
will go (devsim_families.py tells how)."""


def register(reg):
    pass
