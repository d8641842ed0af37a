// The kernel import list the image format needs (empty: the kernels call nothing
// outside themselves).
        .data
        .globl xbe_kernel_thunks
xbe_kernel_thunks:
        .long 0
