# Run inside gdb (source svd_check.py, with SVD set to the file's path), connected to a board just
# reset: every register the SVD lists is read at its address against its reset value, then each
# plain field of every register it calls read-write is written alone through the bus and read back
# through the model at the field's mask, and the register put back.
import xml.etree.ElementTree as ET
import gdb

inf = gdb.selected_inferior()
num = lambda e, tag: int(e.find(tag).text, 0)
problems, checked, fields = [], 0, 0

def read(address, size):
    return int.from_bytes(bytes(inf.read_memory(address, size)), "little")

def write(address, size, value):
    inf.write_memory(address, value.to_bytes(size, "little"))

device = ET.parse(SVD).getroot()
registers = []
for p in device.iter("peripheral"):
    base = num(p, "baseAddress")
    for r in p.iter("register"):
        registers.append((p.find("name").text + "." + r.find("name").text, base + num(r, "addressOffset"),
                          num(r, "size") // 8, r))
for name, address, size, r in registers:
    mask = num(r, "resetMask")
    got = read(address, size)
    if got & mask != num(r, "resetValue") & mask:
        problems.append("%s reads 0x%X after reset, the SVD says 0x%X" % (name, got, num(r, "resetValue")))
    checked += 1
for name, address, size, r in registers:
    if r.find("access").text != "read-write":
        continue
    for f in r.iter("field"):
        # A field that is not plain storage is checked by its model's tests.
        if f.find("access") is not None or f.find("modifiedWriteValues") is not None:
            continue
        fmask = ((1 << num(f, "bitWidth")) - 1) << num(f, "bitOffset")
        before = read(address, size)
        write(address, size, fmask)
        got = read(address, size)
        if got & fmask != fmask:
            problems.append("%s.%s: wrote 0x%X, read 0x%X" % (name, f.find("name").text, fmask, got))
        write(address, size, before)
        fields += 1
print("svd: %d registers, %d fields written" % (checked, fields))
for p in problems:
    print("svd problem: " + p)
