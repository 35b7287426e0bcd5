/* Added to the default link script of the stub: the unwind tables of the libraries' objects
   (the stub's own code has none, and nothing in it unwinds) are left out of the image. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
