"""Two-way audio links.

Not served yet: commands of this family get the device's default answer
(default_status). Answering them takes a handler and one line in
register(), e.g.

    def answer(device, conn, fields, body):
        return {"status": 1, "body": b"..."}

    def register(reg):
        reg.commands([0x...], answer)

and device options and state through reg.device(...); see
devsim_families.py."""


def register(reg):
    pass
