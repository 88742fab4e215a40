# Entry of the flat workload image: interp_workload(a0 = out, a1 = rounds),
# then back to the caller. The caller sets sp and ra.
        .set    noreorder
        .section .text.start, "ax", @progbits
        .globl  workload_entry
        .ent    workload_entry
workload_entry:
        j       interp_workload
        nop
        .end    workload_entry
