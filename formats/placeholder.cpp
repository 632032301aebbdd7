// Checksums, images and file layouts live here.
