// A small executor for the controller driver (tests/machine/sio/pad_driver.S):
// the few MIPS instructions it uses, with delay slots, every load and store
// through the bus, 2 cycles booked per instruction. Stops at BREAK.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "machine/memory.h"
#include "machine/psx_cycles.h"

// Fetches, decodes and executes one instruction at a time from emulated RAM. The caller puts
// arguments in r, calls run, and reads results from r afterwards; an unsupported instruction or a
// driver that never stops ends in an exception.
class MiniMips {
public:
    uint32_t r[32] = {};

    void run(uint32_t entry) {
        uint32_t pc = entry, next = entry + 4;
        for (int steps = 0; steps < 2000000; ++steps) {
            const uint32_t insn = fetch(pc);
            // A branch replaces target, not next, so the instruction after it still runs. A taken
            // branch at 0x100 with offset 3 executes 0x104 and then 0x110.
            uint32_t target = next + 4;
            const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
            const uint32_t imm = insn & 0xFFFF, simm = uint32_t(int32_t(int16_t(imm)));
            const uint32_t ea = r[rs] + simm;
            const uint32_t btarget = next + (simm << 2);
            switch (op) {
            case 0x00:
                switch (insn & 0x3F) {
                case 0x00: set(rd, r[rt] << ((insn >> 6) & 31)); break;
                case 0x21: set(rd, r[rs] + r[rt]); break;
                // Leaves r as it stands, so the caller can read the driver's final pointers.
                case 0x0D: return;
                default: throw std::runtime_error("unexpected SPECIAL");
                }
                break;
            case 0x04: if (r[rs] == r[rt]) target = btarget; break;
            case 0x05: if (r[rs] != r[rt]) target = btarget; break;
            case 0x09: set(rt, r[rs] + simm); break;
            case 0x0C: set(rt, r[rs] & imm); break;
            case 0x0D: set(rt, r[rs] | imm); break;
            case 0x0F: set(rt, imm << 16); break;
            case 0x23: set(rt, psx_read_word(ea)); break;
            case 0x24: set(rt, psx_read_byte(ea) & 0xFF); break;
            case 0x25: set(rt, psx_read_half(ea) & 0xFFFF); break;
            case 0x28: psx_write_byte(ea, r[rt] & 0xFF); break;
            case 0x29: psx_write_half(ea, r[rt] & 0xFFFF); break;
            case 0x2B: psx_write_word(ea, r[rt]); break;
            default: throw std::runtime_error("unexpected opcode " + std::to_string(op));
            }
            // Time must advance here, or a driver polling the port would wait forever.
            psx_book_cycles(2);
            pc = next;
            next = target;
        }
        throw std::runtime_error("driver did not stop");
    }

private:
    // Register 0 always reads as zero, so writes to it are dropped.
    void set(uint32_t reg, uint32_t v) {
        if (reg) r[reg] = v;
    }
    static uint32_t fetch(uint32_t pc) {
        const uint8_t *ram = memory_get_ram_ptr();
        // Maps 0x80010000 to RAM offset 0x10000. Fetches read RAM directly, not through the bus.
        const uint32_t a = pc & 0x1FFFFC;
        return ram[a] | (ram[a + 1] << 8) | (ram[a + 2] << 16) | (uint32_t(ram[a + 3]) << 24);
    }
};

